#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codecs/output_file.h"
#include "codecs/picture_rows.h"
#include "codecs/row_encoder.h"
#include "split/tile_geometry.h"
#include "split/tile_output.h"
#include "split/worker_threads.h"

namespace tessellor::split {

// Encodes the tiles of pictures while they decode. The calling thread reads a picture's rows in
// bands; worker threads hand each band's part of every tile to that tile's encoder, so no whole
// picture is ever held and the encoding keeps pace with the decoder. Encoded tiles wait in
// memory until the caller takes them, which it can do only once every row has been read: a
// picture that fails to decode leaves nothing to write. The tiles of one picture may still be
// encoding while the next one decodes.
//
// Tiles come in rows: `columns` tiles at a time from the top, the tiles of one row sharing their
// top and bottom, each row below the one before it.
class TileStream {
    struct Tile;
    struct Band;

public:
    // The tiles of one picture.
    class Picture {
    public:
        // Stops the work on tiles not yet encoded and waits for the workers to let go of them.
        ~Picture();
        Picture(const Picture&) = delete;
        Picture& operator=(const Picture&) = delete;

        std::size_t size() const { return m_tiles.size(); }
        // Whether tile `index` is encoded (or has failed) and can be taken without waiting.
        bool ready(std::size_t index);
        // Waits for tile `index` and hands it over.
        EncodedTile take(std::size_t index);

    private:
        friend class TileStream;
        Picture(TileStream& stream, const std::vector<TileRect>& tiles, std::string extension);

        TileStream& m_stream;
        std::vector<Tile> m_tiles;
        std::string m_extension;
        int m_bandsInUse = 0;    // bands of this picture that tiles have yet to take
        int m_active = 0;        // workers encoding its tiles now
        bool m_discard = false;  // abandoned: its bands are only given back
    };

    explicit TileStream(unsigned threads);
    // Every Picture must be gone before the stream.
    TileStream(const TileStream&) = delete;
    TileStream& operator=(const TileStream&) = delete;

    // Whether `tiles` lie inside a picture of `width` x `height` and come in rows as this class
    // needs them.
    static bool fitsRows(const std::vector<TileRect>& tiles, int columns, int width, int height);

    // Reads every row of `rows` and encodes `tiles` from them in the format of `extension`.
    // `between` is called after each band is read, for other work of the caller. Returns once
    // the last row is read; an error of the decoder or of `between` is thrown and then no tile
    // of the picture is kept.
    std::unique_ptr<Picture> encode(codecs::PictureRows& rows, const std::vector<TileRect>& tiles,
                                    int columns, const std::string& extension,
                                    const std::function<void()>& between);

private:
    struct Band {
        std::unique_ptr<std::uint8_t[]> pixels;
        std::size_t capacity = 0;
        std::size_t stride = 0;
        int top = 0;
        int rows = 0;
        int users = 0;  // tiles yet to take their rows from it
        Picture* picture = nullptr;
    };
    struct Tile {
        TileRect rect;
        Picture* picture = nullptr;
        std::deque<Band*> pending;  // bands given to this tile, in order, not yet encoded
        bool claimed = false;       // queued for a worker or in a worker's hands
        bool done = false;          // encoded, or failed
        int rowsAdded = 0;
        std::unique_ptr<codecs::OutputFile> file;
        std::unique_ptr<codecs::RowEncoder> encoder;
        EncodedTile result;
    };

    Band* acquireBand(Picture& picture, std::size_t stride, int top, int rows);
    void releaseBand(Band* band);  // with the lock held
    void publish(Band* band, std::size_t firstTile, std::size_t tileCount);
    void abandon(Picture& picture);
    void work();
    static bool encodeRows(Tile& tile, const Band& band);

    std::mutex m_mutex;
    std::condition_variable m_workReady;         // workers: a tile has bands, or stop
    std::condition_variable m_progress;          // caller: a band came back, a tile was finished
    std::vector<std::unique_ptr<Band>> m_bands;  // every band made, in use or free
    std::vector<Band*> m_freeBands;
    std::size_t m_bandBytesInUse = 0;
    int m_bandsInUse = 0;
    std::deque<Tile*> m_ready;
    bool m_stop = false;
    WorkerThreads m_workers{m_mutex, m_workReady, m_stop};  // last: joined first
};

}  // namespace tessellor::split
