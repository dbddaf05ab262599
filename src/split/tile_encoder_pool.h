#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codecs/raster.h"
#include "split/tile_output.h"
#include "split/worker_threads.h"

namespace tessellor::split {

// Encodes the tiles of one picture ahead, on worker threads, while the calling thread takes
// them in tile order. Workers only read the picture and fill slots; creating files, choosing
// names and reporting progress stay with the caller, so they happen exactly as without the
// pool. At most a few tiles per thread wait encoded in memory.
class TileEncoderPool {
public:
    using TileView = std::function<codecs::RasterView(std::int64_t index)>;

    explicit TileEncoderPool(unsigned threads);
    TileEncoderPool(const TileEncoderPool&) = delete;
    TileEncoderPool& operator=(const TileEncoderPool&) = delete;

    // Starts on tiles 0 … count − 1 of a picture. `tileView` is called from the workers.
    void start(TileView tileView, std::string extension, std::int64_t count);
    // Waits for the next tile in order and hands it over.
    EncodedTile takeNext();
    // Hands out no more tiles and waits for those being encoded; the picture may go after it.
    void finish();

private:
    struct Slot {
        EncodedTile tile;
        bool done = false;
    };

    void work();

    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_tileDone;
    std::vector<Slot> m_slots;
    TileView m_tileView;
    std::string m_extension;
    std::int64_t m_count = 0;
    std::int64_t m_next = 0;   // next tile to hand to a worker
    std::int64_t m_taken = 0;  // next tile the caller takes
    int m_active = 0;          // workers encoding now
    bool m_stop = false;
    WorkerThreads m_workers{m_mutex, m_workReady, m_stop};  // last: joined first
};

}  // namespace tessellor::split
