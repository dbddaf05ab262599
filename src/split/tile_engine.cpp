#include "split/tile_engine.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "base/error.h"
#include "split/tile_output.h"

namespace tessellor::split {

namespace {

// Bands of about this size are read while tiles stream: small enough that a few in flight cost
// little, large enough that handing them around costs nothing next to encoding them.
constexpr std::size_t kSliceBytes = 512 * 1024;
// Bands read ahead of the encoders may take this much memory (at least two bands always).
constexpr std::size_t kBandBudget = 8 * 1024 * 1024;
// A row of tiles smaller than this is read as one band and each tile encoded in one go.
constexpr std::size_t kWholeTileRowBytes = 256 * 1024;
// Each tile's file buffers this much before it writes.
constexpr std::size_t kTileBufferBytes = 32 * 1024;
// Finished tiles past this many go into the picture's shared file and close their own.
constexpr std::size_t kMaxOpenFinishedTiles = 256;
// How much the encoding threads give way to the decoding one (added to their nice value).
constexpr int kEncoderNiceness = 5;

}  // namespace

TileEngine::TileEngine(unsigned threads) {
    m_workers.start(std::max(1u, threads), [this] { work(); });
}

TileEngine::~TileEngine() = default;

bool TileEngine::fitsRows(const Plan& plan, int width, int height) {
    const auto columns = static_cast<std::size_t>(std::max(plan.columns, 0));
    if (columns == 0 || plan.tiles.size() % columns != 0) {
        return false;
    }
    // Beyond the picture there is only padding, when the plan has a pixel for it.
    const bool padded = !plan.padPixel.empty();
    int previousTop = 0;
    int previousBottom = 0;
    for (std::size_t first = 0; first < plan.tiles.size(); first += columns) {
        const TileRect& lead = plan.tiles[first];
        if (lead.top < previousTop || lead.bottom < previousBottom || lead.top >= lead.bottom ||
            lead.top >= height || (lead.bottom > height && !padded)) {
            return false;
        }
        for (std::size_t i = first; i < first + columns; ++i) {
            const TileRect& tile = plan.tiles[i];
            if (tile.top != lead.top || tile.bottom != lead.bottom || tile.left < 0 ||
                tile.left >= width || (tile.right > width && !padded) || tile.left >= tile.right) {
                return false;
            }
        }
        previousTop = lead.top;
        previousBottom = lead.bottom;
    }
    return true;
}

EncodedTiles TileEngine::encode(codecs::PictureRows& rows, const Plan& plan) {
    if (!fitsRows(plan, rows.width(), rows.height()) ||
        (!plan.padPixel.empty() && plan.padPixel.size() != pixelBytes(rows))) {
        throw std::logic_error("tiles that do not come in rows inside the picture");
    }
    if (!plan.tiles.empty() && plan.codec->tileFormat(rows.format()) != rows.format()) {
        throw std::logic_error("rows in a format the tiles' encoder does not take");
    }
    std::vector<Tile> tiles(plan.tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        tiles[i].rect = plan.tiles[i];
    }
    {
        std::lock_guard lock(m_mutex);
        m_plan = &plan;
        m_tiles = &tiles;
        m_spool.reset();
        m_spoolEnd = 0;
        m_openFinished = 0;
        m_discard = false;
    }
    struct EndPicture {  // the workers let go of the picture's tiles on every path
        TileEngine& engine;
        ~EndPicture() { engine.abandon(); }
    } endPicture{*this};
    readTileRows(rows, plan);
    {
        // Every band given back and no worker busy: every tile has had all its rows.
        std::unique_lock lock(m_mutex);
        m_progress.wait(lock, [&] { return m_bandsInUse == 0 && m_active == 0; });
    }
    return EncodedTiles(std::move(tiles), std::exchange(m_spool, nullptr), plan.folder);
}

std::size_t TileEngine::pixelBytes(const codecs::PictureRows& rows) {
    return rows.format().bytesPerPixel();
}

void TileEngine::readTileRows(codecs::PictureRows& rows, const Plan& plan) {
    const int width = rows.width();
    const int height = rows.height();
    const codecs::PixelFormat format = rows.format();
    const std::size_t pixel = format.bytesPerPixel();
    // Padded tiles reach past the picture: bands cover them, the part beyond filled with padding.
    int canvasWidth = width;
    for (const TileRect& tile : plan.tiles) {
        canvasWidth = std::max(canvasWidth, tile.right);
    }
    const std::size_t stride =
        (static_cast<std::size_t>(canvasWidth) * pixel + 3) & ~std::size_t{3};
    const int gapRows = static_cast<int>(std::max<std::size_t>(1, kSliceBytes / stride));
    const int sliceRows = std::max(16, gapRows / 16 * 16);
    const auto columns = static_cast<std::size_t>(plan.columns);
    const auto padRow = [&](std::uint8_t* row, int from) {
        for (int x = from; x < canvasWidth; ++x) {
            std::memcpy(row + static_cast<std::size_t>(x) * pixel, plan.padPixel.data(), pixel);
        }
    };

    // Rows made so far: [0, y). Rows of the picture that the next row of tiles shares with the
    // one being read are kept, as the decoder gives each row once.
    int y = 0;
    struct Kept {
        std::vector<std::uint8_t> pixels;
        int top = 0;  // rows [top, top + pixels.size() / stride)
    };
    Kept kept;  // for the row of tiles being read
    Kept next;  // for the one after it
    const bool padding = !plan.padPixel.empty();
    const int padX = padding ? std::min(plan.padX, width) : width;
    const int padY = padding ? std::min(plan.padY, height) : height;
    const auto makeRows = [&](std::uint8_t* pixels, int top, int count) {
        int row = top;
        for (; row < std::min(top + count, y); ++row) {
            std::memcpy(pixels + static_cast<std::size_t>(row - top) * stride,
                        kept.pixels.data() + static_cast<std::size_t>(row - kept.top) * stride,
                        stride);
        }
        const int fresh = row;
        const int fromPicture = std::max(0, std::min(top + count, height) - row);
        if (fromPicture > 0) {
            rows.read(pixels + static_cast<std::size_t>(row - top) * stride, stride, fromPicture);
        }
        for (row = fresh; row < top + count; ++row) {
            std::uint8_t* line = pixels + static_cast<std::size_t>(row - top) * stride;
            if (row >= padY)
                padRow(line, 0);
            else if (padX < canvasWidth)
                padRow(line, padX);
        }
        y = std::max(y, top + count);
        if (next.top < top + count) {
            const int from = std::max(top, next.top);
            next.pixels.insert(next.pixels.end(),
                               pixels + static_cast<std::size_t>(from - top) * stride,
                               pixels + static_cast<std::size_t>(count) * stride);
        }
    };

    Band* reading = nullptr;
    const auto readBand = [&](int top, int count, std::size_t firstTile, std::size_t tileCount) {
        reading = acquireBand(stride, format, top, count);
        makeRows(reading->pixels.get(), top, count);
        publish(std::exchange(reading, nullptr), firstTile, tileCount);
    };
    try {
        const auto skipTo = [&](int end) {
            while (y < std::min(end, height)) {
                const int count = std::min(gapRows, end - y);
                readBand(y, count, 0, 0);
            }
        };
        for (std::size_t first = 0; first < plan.tiles.size(); first += columns) {
            const TileRect& lead = plan.tiles[first];
            kept = std::exchange(next, Kept{});
            next.top = first + columns < plan.tiles.size() ? plan.tiles[first + columns].top
                                                           : std::numeric_limits<int>::max();
            skipTo(lead.top);
            // Streaming keeps an encoder open for every tile of the row; reading the row whole
            // holds its pixels instead. Whichever costs less, unless the encoders keep their
            // tiles anyway.
            const std::size_t rowBytes = stride * static_cast<std::size_t>(lead.height());
            std::size_t encoderBytes = 0;
            for (std::size_t i = first; i < first + columns; ++i) {
                const TileRect& tile = plan.tiles[i];
                encoderBytes += plan.codec->encoderMemory(tile.width(), tile.height(), format) +
                                kTileBufferBytes;
            }
            const bool whole = rowBytes <= kWholeTileRowBytes ||
                               (!plan.codec->encoderHoldsTile && rowBytes < encoderBytes);
            const int step = whole ? lead.height() : sliceRows;
            for (int top = lead.top; top < lead.bottom;) {
                const int count = std::min(step, lead.bottom - top);
                readBand(top, count, first, columns);
                top += count;
            }
        }
        kept = Kept{};
        skipTo(height);
    } catch (...) {
        if (reading) {
            std::lock_guard lock(m_mutex);
            releaseBand(reading);
        }
        throw;
    }
}

void TileEngine::abandon() {
    std::unique_lock lock(m_mutex);
    m_discard = true;
    m_progress.wait(lock, [&] { return m_bandsInUse == 0 && m_active == 0; });
    m_plan = nullptr;
    m_tiles = nullptr;
    m_spool.reset();
    m_discard = false;
}

TileEngine::Band* TileEngine::acquireBand(std::size_t stride, codecs::PixelFormat format, int top,
                                          int rows) {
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
    m_bandBytesInUse += bytes;
    band->stride = stride;
    band->format = format;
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

void TileEngine::releaseBand(Band* band) {
    --m_bandsInUse;
    m_bandBytesInUse -= band->stride * static_cast<std::size_t>(band->rows);
    m_freeBands.push_back(band);
    m_progress.notify_all();
}

void TileEngine::publish(Band* band, std::size_t firstTile, std::size_t tileCount) {
    {
        std::lock_guard lock(m_mutex);
        if (tileCount == 0) {
            releaseBand(band);
            return;
        }
        band->users = static_cast<int>(tileCount);
        for (std::size_t i = firstTile; i < firstTile + tileCount; ++i) {
            Tile& tile = (*m_tiles)[i];
            tile.pending.push_back(band);
            if (!tile.claimed) {
                tile.claimed = true;
                m_ready.push_back(&tile);
            }
        }
    }
    m_workReady.notify_all();
}

void TileEngine::work() {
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
        ++m_active;
        // One band at a time, then the tile goes to the back of the queue: every tile keeps
        // pace, so no band waits long for a tile that a busy thread has not reached.
        Band* band = tile->pending.front();
        tile->pending.pop_front();
        const bool skip = m_discard || tile->done;
        lock.unlock();
        const bool finished = !skip && encodeRows(*tile, *band);
        lock.lock();
        if (finished) {
            tile->done = true;
        }
        if (--band->users == 0) {
            releaseBand(band);
        }
        if (tile->pending.empty()) {
            tile->claimed = false;
        } else {
            m_ready.push_back(tile);
        }
        if (--m_active == 0) {
            m_progress.notify_all();
        }
    }
}

bool TileEngine::encodeRows(Tile& tile, const Band& band) {
    const TileRect& rect = tile.rect;
    const int first = std::max(band.top, rect.top);
    const int last = std::min(band.top + band.rows, rect.bottom);
    try {
        if (!tile.encoder) {
            const auto index = static_cast<std::size_t>(&tile - m_tiles->data());
            tile.file.emplace(codecs::OutputFile::createUnnamed(
                m_plan->folder, m_plan->plannedPath(index), kTileBufferBytes));
            tile.encoder = m_plan->codec->startEncoder(
                {rect.width(), rect.height(), band.format, m_plan->metadata}, *tile.file,
                m_plan->encoderOptions);
        }
        const codecs::RasterView whole{band.pixels.get(), 0, band.rows, band.stride, band.format};
        const codecs::RasterView rows =
            whole.sub(rect.left, first - band.top, rect.width(), last - first);
        tile.encoder->add(rows);
        tile.rowsAdded += last - first;
        if (tile.rowsAdded < rect.height()) {
            return false;
        }
        tile.encoder->finish();
        tile.encoder.reset();
        setAside(tile);
    } catch (...) {
        tile.failure = std::current_exception();  // nothing may leave a worker
        tile.encoder.reset();
        tile.file.reset();
    }
    return true;
}

void TileEngine::setAside(Tile& tile) {
    const std::uint64_t length = tile.file->size();
    std::shared_ptr<codecs::OutputFile> spool;
    std::uint64_t offset = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_openFinished < kMaxOpenFinishedTiles) {
            ++m_openFinished;
            return;
        }
        if (!m_spool) {
            m_spool = std::make_shared<codecs::OutputFile>(codecs::OutputFile::createUnnamed(
                m_plan->folder, tile.file->path(), kTileBufferBytes));
        }
        spool = m_spool;
        offset = std::exchange(m_spoolEnd, m_spoolEnd + length);
    }
    tile.file->copyInto(spool->descriptor(), offset);
    tile.file.reset();
    tile.spooled = true;
    tile.spoolOffset = offset;
    tile.spoolLength = length;
}

EncodedTiles::EncodedTiles(std::vector<TileEngine::Tile> tiles,
                           std::shared_ptr<codecs::OutputFile> spool, std::string folder)
    : m_tiles(std::move(tiles)), m_spool(std::move(spool)), m_folder(std::move(folder)) {}

EncodedTiles::EncodedTiles(EncodedTiles&&) noexcept = default;
EncodedTiles& EncodedTiles::operator=(EncodedTiles&&) noexcept = default;
EncodedTiles::~EncodedTiles() = default;

std::size_t EncodedTiles::size() const {
    return m_tiles.size();
}

std::string EncodedTiles::publish(std::size_t index, const std::string& path) {
    TileEngine::Tile& tile = m_tiles.at(index);
    if (tile.failure) {
        // A folder in the tile's place is the first thing writing it would have met.
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            throw base::Error("Cannot create file \"" + path + "\". " + std::strerror(EISDIR));
        }
        std::rethrow_exception(tile.failure);
    }
    codecs::OutputFile file = [&] {
        if (!tile.spooled) {
            return std::move(*std::exchange(tile.file, std::nullopt));
        }
        codecs::OutputFile copy =
            codecs::OutputFile::createUnnamed(m_folder, path, kTileBufferBytes);
        copy.appendFrom(m_spool->descriptor(), tile.spoolOffset, tile.spoolLength);
        return copy;
    }();
    return linkUnderFreeName(file, path);
}

}  // namespace tessellor::split
