#include "split/tile_stream.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

namespace tessellor::split {

namespace {

// Bands of about this size are read while tiles stream: small enough that a few in flight cost
// little, large enough that handing them around costs nothing next to encoding them.
constexpr std::size_t kSliceBytes = 512 * 1024;
// Bands read ahead of the encoders may take this much memory (at least two bands always).
constexpr std::size_t kBandBudget = 8 * 1024 * 1024;
// A row of tiles smaller than this is read as one band and each tile encoded in one go.
constexpr std::size_t kWholeTileRowBytes = 256 * 1024;
// How much the encoding threads give way to the decoding one (added to their nice value).
constexpr int kEncoderNiceness = 5;
// More tiles than this side by side would keep too many encoders open at once.
constexpr int kMaxStreamedColumns = 16;

}  // namespace

TileStream::TileStream(unsigned threads) {
    m_workers.start(threads, [this] { work(); });
}

bool TileStream::fitsRows(const std::vector<TileRect>& tiles, int columns, int width, int height) {
    if (columns < 1 || tiles.size() % static_cast<std::size_t>(columns) != 0) {
        return false;
    }
    int previousBottom = 0;
    for (std::size_t first = 0; first < tiles.size(); first += static_cast<std::size_t>(columns)) {
        const TileRect& lead = tiles[first];
        if (lead.top < previousBottom || lead.bottom > height || lead.top >= lead.bottom) {
            return false;
        }
        for (std::size_t i = first; i < first + static_cast<std::size_t>(columns); ++i) {
            const TileRect& tile = tiles[i];
            if (tile.top != lead.top || tile.bottom != lead.bottom || tile.left < 0 ||
                tile.right > width || tile.left >= tile.right) {
                return false;
            }
        }
        previousBottom = lead.bottom;
    }
    return true;
}

TileStream::Picture::Picture(TileStream& stream, const std::vector<TileRect>& tiles,
                             std::string extension)
    : m_stream(stream), m_tiles(tiles.size()), m_extension(std::move(extension)) {
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        m_tiles[i].rect = tiles[i];
        m_tiles[i].picture = this;
    }
}

TileStream::Picture::~Picture() {
    m_stream.abandon(*this);
}

bool TileStream::Picture::ready(std::size_t index) {
    std::lock_guard lock(m_stream.m_mutex);
    return m_tiles.at(index).done;
}

EncodedTile TileStream::Picture::take(std::size_t index) {
    std::unique_lock lock(m_stream.m_mutex);
    Tile& tile = m_tiles.at(index);
    m_stream.m_progress.wait(lock, [&] { return tile.done; });
    return std::move(tile.result);
}

std::unique_ptr<TileStream::Picture> TileStream::encode(codecs::PictureRows& rows,
                                                        const std::vector<TileRect>& tiles,
                                                        int columns, const std::string& extension,
                                                        const std::function<void()>& between) {
    std::unique_ptr<Picture> picture(new Picture(*this, tiles, extension));

    const int height = rows.height();
    const std::size_t stride = (static_cast<std::size_t>(rows.width()) * 3 + 3) & ~std::size_t{3};
    const int gapRows = static_cast<int>(std::max<std::size_t>(1, kSliceBytes / stride));
    // Encoders that take rows a few at a time stream big tiles; GIF needs its tiles whole.
    const bool streamRows = extension != ".gif" && columns <= kMaxStreamedColumns;
    const int sliceRows = std::max(16, gapRows / 16 * 16);

    Band* reading = nullptr;
    const auto readBand = [&](int top, int count, std::size_t firstTile, std::size_t tileCount) {
        reading = acquireBand(*picture, stride, top, count);
        rows.read(reading->pixels.get(), stride, count);
        publish(std::exchange(reading, nullptr), firstTile, tileCount);
        if (between) {
            between();
        }
    };
    try {
        int y = 0;
        const auto skipTo = [&](int end) {
            while (y < end) {
                const int count = std::min(gapRows, end - y);
                readBand(y, count, 0, 0);
                y += count;
            }
        };
        for (std::size_t first = 0; first < tiles.size();
             first += static_cast<std::size_t>(columns)) {
            const TileRect& lead = tiles[first];
            skipTo(lead.top);
            const std::size_t tileRowBytes = stride * static_cast<std::size_t>(lead.height());
            const int step =
                streamRows && tileRowBytes > kWholeTileRowBytes ? sliceRows : lead.height();
            while (y < lead.bottom) {
                const int count = std::min(step, lead.bottom - y);
                readBand(y, count, first, static_cast<std::size_t>(columns));
                y += count;
            }
        }
        skipTo(height);
    } catch (...) {
        if (reading) {
            std::lock_guard lock(m_mutex);
            releaseBand(reading);
        }
        throw;  // the picture's destructor stops the work on its tiles
    }
    return picture;
}

void TileStream::abandon(Picture& picture) {
    std::unique_lock lock(m_mutex);
    picture.m_discard = true;
    m_progress.wait(lock, [&] { return picture.m_bandsInUse == 0 && picture.m_active == 0; });
}

TileStream::Band* TileStream::acquireBand(Picture& picture, std::size_t stride, int top, int rows) {
    const std::size_t bytes = stride * static_cast<std::size_t>(rows);
    std::unique_lock lock(m_mutex);
    m_progress.wait(lock,
                    [&] { return m_bandsInUse < 2 || m_bandBytesInUse + bytes <= kBandBudget; });
    Band* band = nullptr;
    if (!m_freeBands.empty()) {
        // The roomiest free band, so that a small one is the one given up for a larger.
        auto roomiest = std::max_element(
            m_freeBands.begin(), m_freeBands.end(),
            [](const Band* a, const Band* b) { return a->capacity < b->capacity; });
        band = *roomiest;
        m_freeBands.erase(roomiest);
    } else {
        m_bands.push_back(std::make_unique<Band>());
        band = m_bands.back().get();
    }
    ++m_bandsInUse;
    ++picture.m_bandsInUse;
    m_bandBytesInUse += bytes;
    band->picture = &picture;
    band->stride = stride;
    band->top = top;
    band->rows = rows;
    band->users = 0;
    if (band->capacity < bytes) {
        lock.unlock();
        band->pixels.reset();  // the old pixels go before the new ones come
        band->pixels.reset(new std::uint8_t[bytes]);
        band->capacity = bytes;
    }
    return band;
}

void TileStream::releaseBand(Band* band) {
    --m_bandsInUse;
    --band->picture->m_bandsInUse;
    m_bandBytesInUse -= band->stride * static_cast<std::size_t>(band->rows);
    m_freeBands.push_back(band);
    m_progress.notify_all();
}

void TileStream::publish(Band* band, std::size_t firstTile, std::size_t tileCount) {
    {
        std::lock_guard lock(m_mutex);
        if (tileCount == 0) {
            releaseBand(band);
            return;
        }
        band->users = static_cast<int>(tileCount);
        for (std::size_t i = firstTile; i < firstTile + tileCount; ++i) {
            Tile& tile = band->picture->m_tiles[i];
            tile.pending.push_back(band);
            if (!tile.claimed) {
                tile.claimed = true;
                m_ready.push_back(&tile);
            }
        }
    }
    m_workReady.notify_all();
}

void TileStream::work() {
    // The thread that decodes is the one everything waits for: where cores are short, the
    // encoders give way to it. A hint only; nothing depends on it being taken.
    errno = 0;
    const int niceness = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0) {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), niceness + kEncoderNiceness);
    }
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_workReady.wait(lock, [&] { return m_stop || !m_ready.empty(); });
        if (m_stop) {
            return;
        }
        Tile* tile = m_ready.front();
        m_ready.pop_front();
        Picture& picture = *tile->picture;
        ++picture.m_active;
        // One band at a time, then the tile goes to the back of the queue: every tile keeps
        // pace, so no band waits long for a tile that a busy thread has not reached.
        Band* band = tile->pending.front();
        tile->pending.pop_front();
        const bool skip = picture.m_discard || tile->done;
        lock.unlock();
        const bool finished = !skip && encodeRows(*tile, *band);
        lock.lock();
        if (finished) {
            tile->done = true;
            m_progress.notify_all();
        }
        if (--band->users == 0) {
            releaseBand(band);
        }
        if (tile->pending.empty()) {
            tile->claimed = false;
        } else {
            m_ready.push_back(tile);
        }
        if (--picture.m_active == 0) {
            m_progress.notify_all();
        }
    }
}

bool TileStream::encodeRows(Tile& tile, const Band& band) {
    const TileRect& rect = tile.rect;
    const int first = std::max(band.top, rect.top);
    const int last = std::min(band.top + band.rows, rect.bottom);
    try {
        if (!tile.encoder) {
            const std::string& extension = tile.picture->m_extension;
            tile.file = std::make_unique<codecs::OutputFile>(
                codecs::OutputFile::inMemory("tile" + extension));
            tile.encoder = StartTileEncoder(extension, rect.width(), rect.height(), *tile.file);
        }
        const codecs::RasterView rows{band.pixels.get() +
                                          static_cast<std::size_t>(first - band.top) * band.stride +
                                          static_cast<std::size_t>(rect.left) * 3,
                                      rect.width(), last - first, band.stride};
        tile.encoder->add(rows);
        tile.rowsAdded += last - first;
        if (tile.rowsAdded < rect.height()) {
            return false;
        }
        tile.encoder->finish();
        tile.result.bytes = tile.file->takeBytes();
    } catch (...) {
        tile.result.failure = std::current_exception();  // nothing may leave a worker
    }
    tile.encoder.reset();
    tile.file.reset();
    return true;
}

}  // namespace tessellor::split
