/*
 * Encodes a picture's tiles on worker threads into a ring of slots and returns them in index
 * order. Workers claim indexes from m_next while takeNext() advances m_taken, both under one mutex
 * that is released during encoding. Each start() needs a finish() before the next start().
 */
#include "split/tile_encoder_pool.h"

#include <algorithm>
#include <utility>

namespace tessellor::split {

namespace {

// Tiles encoded ahead per thread: enough to keep every thread busy while the caller writes,
// few enough that large tiles do not pile up in memory.
constexpr std::size_t kTilesAheadPerThread = 2;

}  // namespace

TileEncoderPool::TileEncoderPool(unsigned threads)
    : m_slots(std::max<std::size_t>(threads, 1) * kTilesAheadPerThread) {
    m_workers.start(threads, [this] { work(); });
}

void TileEncoderPool::start(TileView tileView, std::string extension, std::int64_t count) {
    {
        std::lock_guard lock(m_mutex);
        m_tileView = std::move(tileView);
        m_extension = std::move(extension);
        m_count = count;
        m_next = 0;
        m_taken = 0;
    }
    m_workReady.notify_all();
}

EncodedTile TileEncoderPool::takeNext() {
    std::unique_lock lock(m_mutex);
    Slot& slot = m_slots[static_cast<std::size_t>(m_taken) % m_slots.size()];
    // Waits for this slot even when later tiles are done, so call it at most once per tile.
    m_tileDone.wait(lock, [&] { return slot.done; });
    EncodedTile tile = std::move(slot.tile);
    slot = Slot{};
    ++m_taken;
    lock.unlock();
    m_workReady.notify_one();
    return tile;
}

void TileEncoderPool::finish() {
    std::unique_lock lock(m_mutex);
    // With the count lowered to m_next, no worker can claim another tile and m_active can only
    // fall.
    m_count = m_next;
    m_tileDone.wait(lock, [&] { return m_active == 0; });
    for (Slot& slot : m_slots) {
        slot = Slot{};
    }
    m_tileView = nullptr;
    m_count = m_next = m_taken = 0;
}

void TileEncoderPool::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // With 6 slots and m_taken at 2, tiles up to 7 may start; tile 8 would need slot 2, still
        // held for tile 2.
        m_workReady.wait(lock, [&] {
            return m_stop || (m_next < m_count &&
                              m_next < m_taken + static_cast<std::int64_t>(m_slots.size()));
        });
        if (m_stop) {
            return;
        }
        const std::int64_t index = m_next++;
        ++m_active;
        lock.unlock();
        EncodedTile tile;
        try {
            // Reads both members without the lock, so they must not change until m_active is back
            // to 0.
            tile = EncodeTile(m_tileView(index), m_extension);
        } catch (...) {
            tile.failure = std::current_exception();  // nothing may leave a worker
        }
        lock.lock();
        Slot& slot = m_slots[static_cast<std::size_t>(index) % m_slots.size()];
        slot.tile = std::move(tile);
        slot.done = true;
        --m_active;
        m_tileDone.notify_all();
    }
}

}  // namespace tessellor::split
