#include "split/tile_engine.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/error.h"
#include "codecs/memory_room.h"
#include "split/kept_rows.h"
#include "split/open_files.h"
#include "split/split_cancelled.h"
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
// The encoders open at once, or a row of tiles held whole with the encoders working on it, may
// take this much; a row of tiles that needs more either way is cut a group of tiles at a time.
constexpr std::size_t kRowMemoryBudget = 64 * 1024 * 1024;
// Each tile's file buffers this much before it writes.
constexpr std::size_t kTileBufferBytes = 32 * 1024;
// Finished tiles past this many (or a quarter of the open-file budget) go into the picture's
// shared file and close their own.
constexpr std::size_t kMaxOpenFinishedTiles = 256;
// How often a wait for the workers asks whether the run is cancelled.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);
// How much the encoding threads give way to the decoding one (added to their nice value).
constexpr int kEncoderNiceness = 5;

// What the encoders of some tiles hold while they take their rows.
struct Holding {
    std::size_t files = 0;
    std::size_t memory = 0;
};

}  // namespace

// Reads a picture's rows top to bottom into bands and hands them to the tiles of a plan, each
// row of tiles in the way that fits the budgets.
struct TileEngine::RowReader {
    RowReader(TileEngine& engine, codecs::PictureRows& rows, const Plan& plan,
              std::size_t fileBudget);
    void readAll();

private:
    struct Group {
        std::size_t first = 0;
        std::size_t count = 0;
        Holding holding;
    };

    void readRowOfTiles(std::size_t first);
    std::vector<Group> groupsOf(std::size_t first) const;
    std::size_t tileMemory(std::size_t index) const;
    void skipTo(int end);
    // A band of rows [top, top + count) from the picture, given to `tileCount` tiles from
    // `firstTile`; a copy of its rows also goes to `scratch` when set.
    void readBand(int top, int count, std::size_t firstTile, std::size_t tileCount,
                  codecs::OutputFile* scratch = nullptr);
    void makeRows(std::uint8_t* pixels, int top, int count);
    void padRow(std::uint8_t* row, int from) const;
    // Waits for the tiles read so far to take their rows when those about to be read would not
    // fit beside them.
    void makeRoomFor(const Holding& next);
    void checkCancel() const;

    TileEngine& m_engine;
    codecs::PictureRows& m_rows;
    const Plan& m_plan;
    const int m_width;
    const int m_height;
    const codecs::PixelFormat m_format;
    const std::size_t m_pixel;
    int m_canvasWidth;  // padded tiles reach past the picture, and bands cover them
    std::size_t m_stride;
    int m_gapRows;
    int m_sliceRows;
    std::size_t m_columns;
    int m_padX;
    int m_padY;
    std::size_t m_fileBudget;  // files the encoders may hold open
    Holding m_inFlight;        // what the tiles read last may still hold
    int m_y = 0;               // rows made so far: [0, y)
    // Rows of the picture that the next row of tiles shares with the one being read are kept,
    // as the decoder gives each row once.
    KeptRows m_kept;  // for the row of tiles being read
    KeptRows m_next;  // for the one after it
};

TileEngine::RowReader::RowReader(TileEngine& engine, codecs::PictureRows& rows, const Plan& plan,
                                 std::size_t fileBudget)
    : m_engine(engine),
      m_rows(rows),
      m_plan(plan),
      m_width(rows.width()),
      m_height(rows.height()),
      m_format(rows.format()),
      m_pixel(rows.format().bytesPerPixel()),
      m_columns(static_cast<std::size_t>(plan.columns)),
      m_fileBudget(fileBudget) {
    m_canvasWidth = m_width;
    for (const TileRect& tile : plan.tiles) {
        m_canvasWidth = std::max(m_canvasWidth, tile.right);
    }
    m_stride = (static_cast<std::size_t>(m_canvasWidth) * m_pixel + 3) & ~std::size_t{3};
    m_gapRows = static_cast<int>(std::max<std::size_t>(1, kSliceBytes / m_stride));
    m_sliceRows = std::max(16, m_gapRows / 16 * 16);
    const bool padding = !plan.padPixel.empty();
    m_padX = padding ? std::min(plan.padX, m_width) : m_width;
    m_padY = padding ? std::min(plan.padY, m_height) : m_height;
}

void TileEngine::RowReader::readAll() {
    for (std::size_t first = 0; first < m_plan.tiles.size(); first += m_columns) {
        readRowOfTiles(first);
    }
    m_kept = KeptRows();
    skipTo(m_height);
}

std::size_t TileEngine::RowReader::tileMemory(std::size_t index) const {
    const TileRect& tile = m_plan.tiles[index];
    return m_plan.codec->encoderMemory(tile.width(), tile.height(), m_format) + kTileBufferBytes;
}

std::vector<TileEngine::RowReader::Group> TileEngine::RowReader::groupsOf(std::size_t first) const {
    const auto filesEach = static_cast<std::size_t>(m_plan.codec->filesPerEncoder);
    std::vector<Group> groups;
    for (std::size_t i = first; i < first + m_columns; ++i) {
        const std::size_t memory = tileMemory(i);
        if (groups.empty() || groups.back().holding.files + filesEach > m_fileBudget ||
            groups.back().holding.memory + memory > kRowMemoryBudget) {
            groups.push_back({i, 0, {}});
        }
        Group& group = groups.back();
        ++group.count;
        group.holding.files += filesEach;
        group.holding.memory += memory;
    }
    return groups;
}

void TileEngine::RowReader::readRowOfTiles(std::size_t first) {
    const TileRect& lead = m_plan.tiles[first];
    m_kept = std::exchange(m_next, KeptRows(first + m_columns < m_plan.tiles.size()
                                                ? m_plan.tiles[first + m_columns].top
                                                : std::numeric_limits<int>::max(),
                                            m_stride));
    skipTo(lead.top);

    // Streaming keeps an encoder open for every tile of the row; reading the row whole holds
    // its pixels instead, and only the workers' encoders at a time. Whichever costs less and
    // fits, unless the encoders keep their tiles anyway; when neither fits, groups of tiles.
    const std::size_t rowBytes = m_stride * static_cast<std::size_t>(lead.height());
    std::vector<Group> groups = groupsOf(first);
    Holding streamed;
    std::size_t largest = 0;
    for (const Group& group : groups) {
        streamed.files += group.holding.files;
        streamed.memory += group.holding.memory;
    }
    for (std::size_t i = first; i < first + m_columns; ++i) {
        largest = std::max(largest, tileMemory(i));
    }
    const std::size_t encoding = std::min<std::size_t>(m_engine.m_threads, m_columns);
    const Holding whole{encoding, rowBytes + encoding * largest};
    const bool streamFits = groups.size() == 1;
    const bool wholeFits = whole.memory <= kRowMemoryBudget;
    const bool readWhole =
        rowBytes <= kWholeTileRowBytes ||
        (wholeFits &&
         (!streamFits || (!m_plan.codec->encoderHoldsTile && rowBytes < streamed.memory)));

    if (readWhole || streamFits) {
        makeRoomFor(readWhole ? whole : streamed);
        const int step = readWhole ? lead.height() : m_sliceRows;
        for (int top = lead.top; top < lead.bottom;) {
            const int count = std::min(step, lead.bottom - top);
            readBand(top, count, first, m_columns);
            top += count;
        }
        m_inFlight = readWhole ? whole : streamed;
        return;
    }

    // The first group takes the rows as they decode; the others, one after the other, take them
    // back from a file that holds the row of tiles meanwhile.
    codecs::OutputFile scratch = codecs::OutputFile::createUnnamed(
        m_plan.folder, m_plan.plannedPath(first), kTileBufferBytes);
    makeRoomFor(groups.front().holding);
    for (int top = lead.top; top < lead.bottom;) {
        const int count = std::min(m_sliceRows, lead.bottom - top);
        readBand(top, count, groups.front().first, groups.front().count, &scratch);
        top += count;
    }
    for (auto group = groups.begin() + 1; group != groups.end(); ++group) {
        m_engine.waitIdle();
        for (int top = lead.top; top < lead.bottom;) {
            const int count = std::min(m_sliceRows, lead.bottom - top);
            checkCancel();
            Band* band = m_engine.acquireBand(m_stride, m_format, top, count);
            try {
                scratch.readBack(static_cast<std::uint64_t>(top - lead.top) * m_stride,
                                 band->pixels.get(), m_stride * static_cast<std::size_t>(count));
            } catch (...) {
                std::lock_guard lock(m_engine.m_mutex);
                m_engine.releaseBand(band);
                throw;
            }
            m_engine.publish(band, group->first, group->count);
            top += count;
        }
    }
    m_inFlight = groups.back().holding;
}

void TileEngine::RowReader::makeRoomFor(const Holding& next) {
    if (m_inFlight.files + next.files > m_fileBudget ||
        m_inFlight.memory + next.memory > kRowMemoryBudget) {
        m_engine.waitIdle();
    }
    m_inFlight = Holding{};
}

void TileEngine::RowReader::skipTo(int end) {
    while (m_y < std::min(end, m_height)) {
        readBand(m_y, std::min(m_gapRows, end - m_y), 0, 0);
    }
}

void TileEngine::RowReader::checkCancel() const {
    if (m_plan.cancelled && m_plan.cancelled()) {
        throw SplitCancelled();
    }
}

void TileEngine::RowReader::readBand(int top, int count, std::size_t firstTile,
                                     std::size_t tileCount, codecs::OutputFile* scratch) {
    checkCancel();
    Band* band = m_engine.acquireBand(m_stride, m_format, top, count);
    try {
        makeRows(band->pixels.get(), top, count);
        if (scratch) {
            scratch->write(band->pixels.get(), m_stride * static_cast<std::size_t>(count));
        }
    } catch (...) {
        std::lock_guard lock(m_engine.m_mutex);
        m_engine.releaseBand(band);
        throw;
    }
    m_engine.publish(band, firstTile, tileCount);
}

void TileEngine::RowReader::padRow(std::uint8_t* row, int from) const {
    for (int x = from; x < m_canvasWidth; ++x) {
        std::memcpy(row + static_cast<std::size_t>(x) * m_pixel, m_plan.padPixel.data(), m_pixel);
    }
}

void TileEngine::RowReader::makeRows(std::uint8_t* pixels, int top, int count) {
    int row = top;
    if (top < m_y) {
        row = std::min(top + count, m_y);
        m_kept.copy(top, row - top, pixels);
    }
    const int fresh = row;
    // A band read whole may be large: cancel is looked at between slices of it too.
    for (int end = std::min(top + count, m_height); row < end;) {
        if (row != fresh)
            checkCancel();
        const int slice = std::min(m_sliceRows, end - row);
        m_rows.read(pixels + static_cast<std::size_t>(row - top) * m_stride, m_stride, slice);
        row += slice;
    }
    for (row = fresh; row < top + count; ++row) {
        std::uint8_t* line = pixels + static_cast<std::size_t>(row - top) * m_stride;
        if (row >= m_padY)
            padRow(line, 0);
        else if (m_padX < m_canvasWidth)
            padRow(line, m_padX);
    }
    m_y = std::max(m_y, top + count);
    if (m_next.top() < top + count) {
        const int from = std::max({top, m_next.top(), m_next.end()});
        m_next.append(pixels + static_cast<std::size_t>(from - top) * m_stride, top + count - from,
                      m_plan.folder, m_plan.plannedPath(0));
    }
}

TileEngine::TileEngine(unsigned threads) : m_threads(std::max(1u, threads)) {
    m_threads = m_workers.start(m_threads, [this] { work(); });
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

std::optional<codecs::CutGrid> TileEngine::sourceGrid(const Plan& plan) {
    // A quality the user chose is one the tiles are encoded at.
    if (plan.encoderOptions.quality || !plan.sourceInput || plan.sourceCodec != plan.codec ||
        !plan.codec || !plan.codec->readCutGrid) {
        return std::nullopt;
    }
    std::optional<codecs::CutGrid> grid;
    try {
        grid = plan.codec->readCutGrid(plan.sourceInput(), plan.orient);
    } catch (const base::Error&) {
        return std::nullopt;  // the rows tell of a damaged source themselves
    }
    if (!grid || !holdsSource(grid->sourceBytes)) {
        return std::nullopt;
    }
    return grid;
}

std::optional<codecs::CutGrid> TileEngine::cutGrid(const Plan& plan, int width, int height) {
    const std::optional<codecs::CutGrid> grid = sourceGrid(plan);
    if (!grid) {
        return std::nullopt;
    }
    const int right = std::min(width, plan.padX);
    const int bottom = std::min(height, plan.padY);
    for (const TileRect& tile : plan.tiles) {
        if (grid->holds(tile.left, tile.top) && tile.right <= right && tile.bottom <= bottom) {
            return grid;
        }
    }
    return std::nullopt;
}

bool TileEngine::holdsSource(std::uint64_t sourceBytes) {
    if (sourceBytes > kSourceCutBudget)
        return false;
    // Under `ulimit -v` the source may fit where the tiles written from it then would not: the
    // row budget is kept free besides.
    const std::optional<std::uint64_t> room = codecs::memoryRoom();
    return !room || *room >= sourceBytes + kRowMemoryBudget;
}

EncodedTiles TileEngine::encode(codecs::PictureRows& rows, const Plan& plan) {
    if (!fitsRows(plan, rows.width(), rows.height()) ||
        (!plan.padPixel.empty() && plan.padPixel.size() != rows.format().bytesPerPixel())) {
        throw std::logic_error("tiles that do not come in rows inside the picture");
    }
    if (!plan.tiles.empty() && plan.codec->tileFormat(rows.format()) != rows.format()) {
        throw std::logic_error("rows in a format the tiles' encoder does not take");
    }
    std::vector<Tile> tiles(plan.tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        tiles[i].rect = plan.tiles[i];
    }
    // The source's encoded data is read whole before any row, while the tiles cut from it are
    // written as their parts come in.
    std::unique_ptr<codecs::SourceCut> cut;
    std::size_t cuts = 0;
    std::size_t cutWriters = 0;
    if (cutGrid(plan, rows.width(), rows.height())) {
        // A source whose coefficients the process cannot hold is cut as its rows come.
        try {
            cut = plan.codec->openCut(plan.sourceInput(), plan.orient, kSourceCutBudget);
        } catch (const base::Error&) {
        } catch (const std::bad_alloc&) {
        }
    }
    if (cut && cut->width() == rows.width() && cut->height() == rows.height()) {
        std::uint64_t largest = 0;
        for (Tile& tile : tiles) {
            const TileRect& r = tile.rect;
            tile.cut = r.right <= plan.padX && r.bottom <= plan.padY &&
                       cut->cuts(r.left, r.top, r.width(), r.height());
            if (tile.cut) {
                ++cuts;
                largest = std::max(largest, cut->tileBytes(r.width(), r.height()));
            }
        }
        // As many tiles written at once as fit beside the source, at least one.
        const std::uint64_t room = kSourceCutBudget - cut->grid().sourceBytes;
        cutWriters = static_cast<std::size_t>(
            std::clamp<std::uint64_t>(largest > 0 ? room / largest : 1, 1, m_threads));
    }
    std::vector<Tile*> ready(tiles.size());
    // A share of the files this process may open waits finished; the rest is the encoders'.
    const std::size_t fileBudget = openFileBudget();
    const std::size_t finishedFiles = std::min(kMaxOpenFinishedTiles, fileBudget / 4);
    const std::size_t encoderFiles = fileBudget > finishedFiles + 2
                                         ? fileBudget - finishedFiles - 2  // the spool, a scratch
                                         : 1;
    {
        std::lock_guard lock(m_mutex);
        m_plan = &plan;
        m_options = plan.encoderOptions;
        m_options.stop = &m_stopEncoders;
        m_tiles = &tiles;
        m_ready = std::move(ready);
        m_readyFirst = 0;
        m_readyCount = 0;
        m_spool.reset();
        m_spoolEnd = 0;
        m_openFinished = 0;
        m_maxOpenFinished = finishedFiles;
        m_discard = false;
        m_cut = cuts > 0 ? cut.get() : nullptr;
        m_nextCut = 0;
        m_cutsLeft = cuts;
        for (std::size_t i = 0; i < cutWriters && pushNextCut(); ++i) {
        }
    }
    m_workReady.notify_all();
    struct EndPicture {  // the workers let go of the picture's tiles on every path
        TileEngine& engine;
        ~EndPicture() { engine.abandon(); }
    } endPicture{*this};
    if (cuts > 0) {
        const bool read = readCut(*cut, plan.cancelled);
        // A tile that could not be cut (a coefficient its tables cannot code, any fault of the
        // cut) is encoded from the rows instead, and so is every tile when the source could not
        // be read so: the rows tell of a damaged source themselves. The writers finish first.
        std::unique_lock lock(m_mutex);
        waitOrCancel(lock, [&] { return m_cutsLeft == 0 && m_active == 0; });
        for (Tile& tile : tiles) {
            if (!tile.cut || (read && !tile.failure)) {
                continue;
            }
            if (tile.file) {
                --m_openFinished;  // only a tile written whole keeps its file
            }
            const TileRect rect = tile.rect;
            tile = Tile{};
            tile.rect = rect;
            --cuts;
        }
        if (!read) {
            m_spool.reset();  // it holds cut tiles alone: no row has been read yet
            m_spoolEnd = 0;
        }
        m_cut = nullptr;
        lock.unlock();
        cut.reset();  // its coefficients go before the rows come
    }
    if (cuts < tiles.size()) {
        RowReader(*this, rows, plan, encoderFiles).readAll();
    }
    // Every band given back and no worker busy: every tile has had all its rows.
    waitIdle();
    {
        std::unique_lock lock(m_mutex);
        waitOrCancel(lock, [&] { return m_cutsLeft == 0 && m_active == 0; });
    }
    return EncodedTiles(std::move(tiles), std::exchange(m_spool, nullptr), plan.folder);
}

bool TileEngine::readCut(codecs::SourceCut& cut, const std::function<bool()>& cancelled) {
    try {
        cut.read(cancelled);
        return true;
    } catch (const base::Error&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

template <class Done>
void TileEngine::waitOrCancel(std::unique_lock<std::mutex>& lock, Done done) {
    while (!m_progress.wait_for(lock, kCancelPoll, done)) {
        const Plan* plan = m_plan;
        if (!plan || !plan->cancelled)
            continue;
        lock.unlock();
        const bool cancelled = plan->cancelled();
        lock.lock();
        if (cancelled) {
            m_discard = true;
            m_stopEncoders.store(true);
            throw SplitCancelled();
        }
    }
}

void TileEngine::waitIdle() {
    std::unique_lock lock(m_mutex);
    waitOrCancel(lock, [&] { return m_bandsInUse == 0 && m_active == 0; });
}

void TileEngine::abandon() {
    std::unique_lock lock(m_mutex);
    m_discard = true;
    m_progress.wait(lock, [&] { return m_bandsInUse == 0 && m_active == 0; });
    m_plan = nullptr;
    m_tiles = nullptr;
    m_ready.clear();
    m_readyCount = 0;
    m_spool.reset();
    m_discard = false;
    m_stopEncoders.store(false);
    m_cut = nullptr;
    m_cutsLeft = 0;
}

TileEngine::Band* TileEngine::acquireBand(std::size_t stride, codecs::PixelFormat format, int top,
                                          int rows) {
    const std::size_t bytes = stride * static_cast<std::size_t>(rows);
    Band* band = nullptr;
    {
        std::unique_lock lock(m_mutex);
        waitOrCancel(lock,
                     [&] { return m_bandsInUse < 2 || m_bandBytesInUse + bytes <= kBandBudget; });
        if (!m_freeBands.empty()) {
            // The roomiest free band, so that a small one is the one given up for a larger.
            auto roomiest = std::max_element(
                m_freeBands.begin(), m_freeBands.end(),
                [](const Band* a, const Band* b) { return a->capacity < b->capacity; });
            band = *roomiest;
            m_freeBands.erase(roomiest);
        } else {
            // Room for it among the free ones too, so that giving it back cannot fail.
            m_freeBands.reserve(m_bands.size() + 1);
            m_bands.push_back(std::make_unique<Band>());
            band = m_bands.back().get();
        }
        band->stride = stride;
        band->format = format;
        band->top = top;
        band->rows = rows;
        band->users = 0;
        ++m_bandsInUse;
        m_bandBytesInUse += bytes;
    }
    if (band->capacity < bytes) {
        band->pixels.reset();  // the old pixels go before the new ones come
        band->capacity = 0;
        try {
            band->pixels.reset(new std::uint8_t[bytes]);
        } catch (...) {
            std::lock_guard lock(m_mutex);
            releaseBand(band);
            throw;
        }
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

void TileEngine::pushReady(Tile* tile) {
    m_ready[(m_readyFirst + m_readyCount) % m_ready.size()] = tile;
    ++m_readyCount;
}

TileEngine::Tile* TileEngine::popReady() {
    Tile* tile = m_ready[m_readyFirst];
    m_readyFirst = (m_readyFirst + 1) % m_ready.size();
    --m_readyCount;
    return tile;
}

void TileEngine::publish(Band* band, std::size_t firstTile, std::size_t tileCount) {
    {
        std::lock_guard lock(m_mutex);
        if (tileCount == 0) {
            releaseBand(band);
            return;
        }
        try {
            for (std::size_t i = firstTile; i < firstTile + tileCount; ++i) {
                Tile& tile = (*m_tiles)[i];
                if (tile.cut) {
                    continue;
                }
                tile.pending.push(band);
                ++band->users;
                if (!tile.claimed) {
                    tile.claimed = true;
                    pushReady(&tile);
                }
            }
        } catch (...) {
            // The tiles that have it give it back; with none, it goes back now.
            if (band->users == 0) {
                releaseBand(band);
            }
            m_workReady.notify_all();
            throw;
        }
        if (band->users == 0) {
            releaseBand(band);  // every tile it reaches is cut without rows
            return;
        }
    }
    m_workReady.notify_all();
}

bool TileEngine::pushNextCut() {
    while (m_nextCut < m_tiles->size() && !(*m_tiles)[m_nextCut].cut) {
        ++m_nextCut;
    }
    if (m_nextCut == m_tiles->size()) {
        return false;
    }
    Tile& tile = (*m_tiles)[m_nextCut++];
    tile.claimed = true;
    pushReady(&tile);
    return true;
}

void TileEngine::writeCut(Tile& tile) {
    const TileRect& rect = tile.rect;
    try {
        const auto index = static_cast<std::size_t>(&tile - m_tiles->data());
        tile.file = std::make_unique<codecs::OutputFile>(codecs::OutputFile::createUnnamed(
            m_plan->folder, m_plan->plannedPath(index), kTileBufferBytes));
        m_cut->write(rect.left, rect.top, rect.width(), rect.height(), *tile.file,
                     m_plan->metadata);
        setAside(tile);
    } catch (...) {
        tile.failure = std::current_exception();  // nothing may leave a worker
        tile.file.reset();
    }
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
        m_workReady.wait(lock, [&] { return m_stop || m_readyCount != 0; });
        if (m_stop) {
            return;
        }
        Tile* tile = popReady();
        ++m_active;
        if (tile->cut) {
            const bool skipCut = m_discard;
            lock.unlock();
            if (!skipCut) {
                writeCut(*tile);
            }
            lock.lock();
            tile->done = true;
            tile->claimed = false;
            --m_cutsLeft;
            pushNextCut();
            --m_active;
            m_progress.notify_all();
            continue;
        }
        // One band at a time, then the tile goes to the back of the queue: every tile keeps
        // pace, so no band waits long for a tile that a busy thread has not reached.
        Band* band = tile->pending.pop();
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
            pushReady(tile);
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
            tile.file = std::make_unique<codecs::OutputFile>(codecs::OutputFile::createUnnamed(
                m_plan->folder, m_plan->plannedPath(index), kTileBufferBytes));
            tile.encoder = m_plan->codec->startEncoder(
                {rect.width(), rect.height(), band.format, m_plan->metadata}, *tile.file,
                m_options);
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
        if (m_openFinished < m_maxOpenFinished) {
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

bool EncodedTiles::lossless(std::size_t index) const {
    return m_tiles.at(index).cut;
}

void EncodedTiles::check(std::size_t index, const std::string& path) const {
    const TileEngine::Tile& tile = m_tiles.at(index);
    if (!tile.failure) {
        return;
    }
    refuseFolder(path);
    std::rethrow_exception(tile.failure);
}

std::optional<codecs::FileIdentity> EncodedTiles::publishAs(std::size_t index,
                                                            const std::string& path) {
    check(index, path);
    TileEngine::Tile& tile = m_tiles.at(index);
    if (tile.spooled) {
        // Out of the shared file into one of its own, once, whatever name it then gets.
        codecs::OutputFile own =
            codecs::OutputFile::createUnnamed(m_folder, path, kTileBufferBytes);
        own.appendFrom(m_spool->descriptor(), tile.spoolOffset, tile.spoolLength);
        tile.file = std::make_unique<codecs::OutputFile>(std::move(own));
        tile.spooled = false;
    }
    if (!tile.file->linkAs(path)) {
        return std::nullopt;
    }
    const codecs::FileIdentity named = tile.file->identity();
    tile.file.reset();
    return named;
}

}  // namespace tessellor::split
