#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/output_file.h"
#include "platform/picture_rows.h"
#include "platform/row_encoder.h"
#include "split/tile_geometry.h"
#include "split/tile_output.h"

namespace tessellor::split {

// Encodes the tiles of a picture while it decodes. The calling thread reads the picture's rows in
// bands; worker threads hand each band's part of every tile to that tile's encoder, so no whole
// picture is ever held and the encoding keeps pace with the decoder. Encoded tiles wait in
// memory until the caller takes them, which it does only once every row has been read: a
// picture that fails to decode leaves nothing to write.
//
// Tiles come in rows: `columns` tiles at a time from the top, the tiles of one row sharing their
// top and bottom, each row below the one before it.
class TileStream {
public:
    explicit TileStream(unsigned threads);
    ~TileStream();
    TileStream(const TileStream&) = delete;
    TileStream& operator=(const TileStream&) = delete;

    // Whether `tiles` lie inside a picture of `width` x `height` and come in rows as this class
    // needs them.
    static bool fitsRows(const std::vector<TileRect>& tiles, int columns, int width, int height);

    // Reads every row of `picture` and encodes `tiles` from them in the format of `extension`.
    // Returns once the last row is read; throws the decoder's error, and then keeps no tile.
    void encode(platform::PictureRows& picture, const std::vector<TileRect>& tiles, int columns,
                const std::string& extension);
    // Waits for tile `index` of the last encode() and hands it over.
    EncodedTile take(std::size_t index);
    // Waits for the workers to be done with the picture and drops its tiles; also stops the
    // work on a picture abandoned part-way.
    void finish();

private:
    struct Band {
        std::unique_ptr<std::uint8_t[]> pixels;
        std::size_t capacity = 0;
        std::size_t stride = 0;
        int top = 0;
        int rows = 0;
        int users = 0;  // tiles yet to take their rows from it
    };
    struct Tile {
        TileRect rect;
        std::deque<Band*> pending;  // bands given to this tile, in order, not yet encoded
        bool claimed = false;       // queued for a worker or in a worker's hands
        bool done = false;          // encoded, or failed
        int rowsAdded = 0;
        std::unique_ptr<platform::OutputFile> file;
        std::unique_ptr<platform::RowEncoder> encoder;
        EncodedTile result;
    };

    Band* acquireBand(std::size_t stride, int top, int rows);
    void releaseBand(Band* band);  // with the lock held
    void publish(Band* band, std::size_t firstTile, std::size_t tileCount);
    void work();
    bool encodeRows(Tile& tile, const Band& band);

    std::mutex m_mutex;
    std::condition_variable m_workReady;         // workers: a tile has bands, or stop
    std::condition_variable m_progress;          // caller: a band came back, a tile was finished
    std::vector<std::unique_ptr<Band>> m_bands;  // every band made, in use or free
    std::vector<Band*> m_freeBands;
    std::size_t m_bandBytesInUse = 0;
    int m_bandsInUse = 0;
    std::vector<Tile> m_tiles;
    std::deque<Tile*> m_ready;
    std::string m_extension;
    int m_active = 0;        // workers encoding now
    bool m_discard = false;  // the picture is abandoned: bands are only given back
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

}  // namespace tessellor::split
