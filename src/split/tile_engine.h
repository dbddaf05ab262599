#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codecs/codec_table.h"
#include "codecs/output_file.h"
#include "codecs/picture_rows.h"
#include "codecs/row_encoder.h"
#include "split/tile_geometry.h"
#include "split/worker_threads.h"

namespace tessellor::split {

class EncodedTiles;

// Cuts pictures into tiles while they decode. The calling thread reads a picture's rows top to
// bottom in bands; a pool of workers hands each band's part of every tile to that tile's
// encoder, which writes into a file without a name in the output folder. Nothing is named
// until the picture has decoded completely, so a picture that fails writes none of its tiles.
//
// Each row of tiles is read in the one of three ways that fits the budgets of memory and open
// files: streamed in bands to an encoder open for every tile of the row; read whole, each tile
// then encoded in one go by one worker; or, when neither fits, streamed to a group of the row's
// tiles at a time, the rows kept in a file without a name for the groups after the first.
// Finished tiles wait on disk, past a share of the open-file budget in one shared file of the
// picture. Memory follows the bands and the encoders open on them, never the picture's size.
class TileEngine {
public:
    // `threads` workers; one is enough for the whole pipeline.
    explicit TileEngine(unsigned threads);
    TileEngine(const TileEngine&) = delete;
    TileEngine& operator=(const TileEngine&) = delete;
    ~TileEngine();

    // The tiles of a picture: rectangles in rows of `columns` from the top, the tiles of a row
    // sharing top and bottom, each row starting and ending no higher than the one before (rows
    // may overlap). A tile may reach past the right or bottom edge only when `padPixel` is set:
    // what lies beyond the picture, or right of `padX` or below `padY`, is that pixel.
    struct Plan {
        std::vector<TileRect> tiles;
        int columns = 1;
        std::vector<std::uint8_t> padPixel;  // one pixel in the rows' format, or empty
        int padX = std::numeric_limits<int>::max();
        int padY = std::numeric_limits<int>::max();
        const codecs::Codec* codec = nullptr;  // the tiles' format
        codecs::EncoderOptions encoderOptions;
        // What every tile carries besides its pixels; none when null.
        const codecs::PictureMetadata* metadata = nullptr;
        std::string folder;  // where their files go
        // The name tile i is meant to get, for messages while it has none.
        std::function<std::string(std::size_t)> plannedPath;
        // Asked before every band; true ends the picture with SplitCancelled.
        std::function<bool()> cancelled;
        // The source's own bytes and format, when tiles may keep what it encodes: unless the
        // options choose a quality, the tiles that the codec can cut from it without loss (see
        // Codec::openCut) are written so.
        const codecs::Codec* sourceCodec = nullptr;
        std::function<codecs::PictureInput()> sourceInput;
        codecs::Orient orient = codecs::Orient::Upright;
    };

    // The most a source cut without loss may hold, with the tiles being written from it: the
    // coefficients of a 4:2:0 photo of some 90 megapixels. A larger source is decoded and its
    // tiles encoded, in the bands' memory.
    static constexpr std::uint64_t kSourceCutBudget = 256 * 1024 * 1024;
    // Whether a source of `sourceBytes` is held to be cut without loss: within the budget, and
    // with room left under the process's memory limits for the writers and the bands besides.
    static bool holdsSource(std::uint64_t sourceBytes);

    // The grid of the plan's source on which its tiles may be cut without loss, from the
    // source's header: none when they are encoded (a quality chosen, another format, a source
    // that cannot be cut so or that the process cannot hold).
    static std::optional<codecs::CutGrid> sourceGrid(const Plan& plan);
    // The grid on which `plan`'s tiles of a `width` x `height` picture are cut without loss,
    // from its header; none when no tile would be.
    static std::optional<codecs::CutGrid> cutGrid(const Plan& plan, int width, int height);

    // Whether `plan`'s tiles lie inside a `width` x `height` picture in rows as Plan says.
    static bool fitsRows(const Plan& plan, int width, int height);

    // Reads the rows of `rows`, which come in a format the plan's codec takes, and encodes the
    // tiles of `plan` from them; tiles cut without loss take none, and when every tile is so cut
    // no row is read. A tile whose cut fails takes its rows after all, as do all of them when
    // the source's encoded data cannot be read. Returns once the last row is read and every tile is
    // encoded or has failed (each failure is kept with its tile). An error of the decoder, a cancel
    // or a lack of memory is thrown, and then no tile is kept.
    EncodedTiles encode(codecs::PictureRows& rows, const Plan& plan);

private:
    friend class EncodedTiles;
    struct Band;
    struct PendingBands;
    struct Tile;
    struct RowReader;

    // Waits under `lock` until `done`, asking the plan's cancel while it does: a cancel ends
    // the picture with SplitCancelled, the workers dropping what they have not finished.
    template <class Done>
    void waitOrCancel(std::unique_lock<std::mutex>& lock, Done done);

    Band* acquireBand(std::size_t stride, codecs::PixelFormat format, int top, int rows);
    void releaseBand(Band* band);  // with the lock held
    void publish(Band* band, std::size_t firstTile, std::size_t tileCount);
    // Reads the source the cut tiles are written from while they are; false when it fails.
    // `cancelled` is asked as it reads: a cancel ends the read, and the rows then see it.
    static bool readCut(codecs::SourceCut& cut, const std::function<bool()>& cancelled);
    void waitIdle();
    void abandon();
    void work();
    bool encodeRows(Tile& tile, const Band& band);
    void setAside(Tile& tile);
    void writeCut(Tile& tile);
    bool pushNextCut();          // with the lock held
    void pushReady(Tile* tile);  // with the lock held
    Tile* popReady();            // with the lock held

    struct Band {
        std::unique_ptr<std::uint8_t[]> pixels;
        std::size_t capacity = 0;
        std::size_t stride = 0;
        codecs::PixelFormat format;
        int top = 0;
        int rows = 0;
        int users = 0;  // tiles yet to take their rows from it
    };

    // The state of the picture being cut.
    const Plan* m_plan = nullptr;
    std::vector<Tile>* m_tiles = nullptr;
    std::shared_ptr<codecs::OutputFile> m_spool;  // the picture's shared file, once made
    std::uint64_t m_spoolEnd = 0;
    std::size_t m_openFinished = 0;           // finished tiles still holding a file of their own
    std::size_t m_maxOpenFinished = 0;        // how many may
    int m_active = 0;                         // workers encoding now
    bool m_discard = false;                   // the picture failed: bands are only given back
    std::atomic<bool> m_stopEncoders{false};  // encoders stop inside their libraries too
    codecs::EncoderOptions m_options;         // the plan's, with the stop above
    // Tiles cut without loss from the source: written from `m_cut` one after the other by as
    // many workers as its budget allows, in tile order from `m_nextCut`.
    const codecs::SourceCut* m_cut = nullptr;
    std::size_t m_nextCut = 0;
    std::size_t m_cutsLeft = 0;

    std::mutex m_mutex;
    std::condition_variable m_workReady;         // workers: a tile has bands, or stop
    std::condition_variable m_progress;          // caller: a band came back, a tile was finished
    std::vector<std::unique_ptr<Band>> m_bands;  // every band made, in use or free
    std::vector<Band*> m_freeBands;
    std::size_t m_bandBytesInUse = 0;
    int m_bandsInUse = 0;
    // Tiles with bands waiting, each at most once: a ring as large as the picture's tiles, made
    // before the first band so that a worker never allocates.
    std::vector<Tile*> m_ready;
    std::size_t m_readyFirst = 0;
    std::size_t m_readyCount = 0;
    bool m_stop = false;
    unsigned m_threads = 1;
    WorkerThreads m_workers{m_mutex, m_workReady, m_stop};  // last: joined first
};

// The tiles of one picture, encoded into files that have no name yet. Gone without a name
// unless published.
class EncodedTiles {
public:
    EncodedTiles(EncodedTiles&&) noexcept;
    EncodedTiles& operator=(EncodedTiles&&) noexcept;
    ~EncodedTiles();

    std::size_t size() const;
    // Whether tile `index` was cut from the source without loss.
    bool lossless(std::size_t index) const;
    // Throws tile `index`'s failure, if it has one, as naming it under `path` would.
    void check(std::size_t index, const std::string& path) const;
    // Gives tile `index` the name `path` and says which file now holds it; none, the tile
    // still unnamed, when a file of that name exists. Throws the tile's failure, or why it
    // cannot be named.
    std::optional<codecs::FileIdentity> publishAs(std::size_t index, const std::string& path);

private:
    friend class TileEngine;
    EncodedTiles(std::vector<TileEngine::Tile> tiles, std::shared_ptr<codecs::OutputFile> spool,
                 std::string folder);

    std::vector<TileEngine::Tile> m_tiles;
    std::shared_ptr<codecs::OutputFile> m_spool;
    std::string m_folder;
};

// The bands given to a tile and not yet encoded, oldest first; no memory while there are none,
// as a picture may have many tiles.
struct TileEngine::PendingBands {
    std::vector<Band*> bands;
    std::size_t first = 0;

    bool empty() const { return first == bands.size(); }
    void push(Band* band) { bands.push_back(band); }
    Band* pop() {
        Band* band = bands[first++];
        if (first == bands.size()) {
            bands.clear();
            first = 0;
        }
        return band;
    }
};

// One tile being encoded, and then what it became.
struct TileEngine::Tile {
    TileRect rect;
    PendingBands pending;  // bands given to this tile, in order, not yet encoded
    bool claimed = false;  // queued for a worker or in a worker's hands
    bool cut = false;      // written from the source's encoded data, without rows
    bool done = false;     // encoded, or failed
    int rowsAdded = 0;
    // Its bytes, unless set aside in the spool; held apart, as most tiles of a large picture
    // wait in the spool.
    std::unique_ptr<codecs::OutputFile> file;
    std::unique_ptr<codecs::RowEncoder> encoder;
    std::uint64_t spoolOffset = 0;
    std::uint64_t spoolLength = 0;
    bool spooled = false;
    std::exception_ptr failure;
};

}  // namespace tessellor::split
