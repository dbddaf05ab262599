#include "split/split_run.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "split/tile_encoder_pool.h"
#include "split/tile_output.h"
#include "split/tile_stream.h"

namespace tessellor::split {

namespace {

struct SourceNames {
    std::string baseName;
    std::string extension;
};

// Writes the tiles of one picture in order, each named when it is written. With a pool the
// tiles are encoded ahead on its threads; every file operation stays on this thread.
class TileWriter {
public:
    TileWriter(const SplitJob& job, SplitProgress& progress, TileEncoderPool* pool,
               const std::string& source)
        : m_job(job),
          m_progress(progress),
          m_pool(pool),
          m_names{BaseName(source),
                  job.outputExtension ? *job.outputExtension : OutputExtension(source)} {}

    // Writes `count` tiles; tile i is `rect(i)` of the picture and carries `number(i)`.
    template <typename Rect, typename Number>
    void writeAll(const platform::Raster& picture, std::int64_t count, std::int64_t tileCount,
                  const Rect& rect, const Number& number) {
        const platform::RasterView view = picture.view();
        const auto tileView = [view, &rect](std::int64_t i) {
            const TileRect r = rect(i);
            return view.sub(r.left, r.top, r.width(), r.height());
        };
        if (!m_pool || count <= 1) {
            for (std::int64_t i = 0; i < count; ++i) {
                const std::string path = plannedPath(number(i), tileCount);
                finishTile(SaveTileToFile(tileView(i), path, m_names.extension));
            }
            return;
        }
        // The pool's threads must be done with the picture before it goes, also on errors.
        struct Finish {
            TileEncoderPool& pool;
            ~Finish() { pool.finish(); }
        } finish{*m_pool};
        m_pool->start(tileView, m_names.extension, count);
        for (std::int64_t i = 0; i < count; ++i) {
            const EncodedTile tile = m_pool->takeNext();
            finishTile(SaveEncodedTileToFile(tile, plannedPath(number(i), tileCount)));
        }
    }

    // Writes `count` tiles that `take(i)` hands over already encoded.
    template <typename Number, typename Take>
    void writeEncoded(std::int64_t count, std::int64_t tileCount, const Number& number,
                      const Take& take) {
        for (std::int64_t i = 0; i < count; ++i) {
            const EncodedTile tile = take(i);
            finishTile(SaveEncodedTileToFile(tile, plannedPath(number(i), tileCount)));
        }
    }

    const std::string& extension() const { return m_names.extension; }

private:
    std::string plannedPath(std::int64_t number, std::int64_t count) const {
        return UniqueFileName(TileFileName(m_job.folder, m_names.baseName, m_names.extension,
                                           static_cast<int>(number), static_cast<int>(count),
                                           m_job.numberPadding));
    }

    void finishTile(const std::string& written) {
        m_progress.tileWritten(written);
        if (m_progress.cancelRequested())
            throw SplitCancelled();
    }

    const SplitJob& m_job;
    SplitProgress& m_progress;
    TileEncoderPool* m_pool;
    SourceNames m_names;
};

std::string gridText(const GridSettings& grid) {
    return std::to_string(grid.columns) + " x " + std::to_string(grid.rows);
}

// The tiles of one picture, in the order they are written, or why it cannot be cut.
struct TilePlan {
    std::int64_t count = 0;      // tiles made
    std::int64_t numbering = 0;  // the count that numbers are padded to
    int columns = 1;
    std::function<TileRect(std::int64_t)> rect;
    std::function<std::int64_t(std::int64_t)> number;
    std::string error;  // not empty: no tile of the picture can be made
};

TilePlan planGrid(const GridSettings& grid, const Margins& margins, const std::string& source,
                  int width, int height) {
    const GridLayout layout(width, height, grid, margins);
    TilePlan plan;
    // Tiles of no size cannot be written; stop before any tile of this picture.
    if (!layout.allTilesHaveSize()) {
        plan.error = "Cannot cut \"" + source + "\" into " + gridText(grid) +
                     " tiles: its usable area of " + std::to_string(layout.usableWidth()) + " x " +
                     std::to_string(layout.usableHeight()) +
                     " pixels leaves tiles without width or height.";
        return plan;
    }
    if (layout.tileCount() > std::numeric_limits<int>::max()) {
        plan.error =
            "Cannot cut \"" + source + "\" into " + gridText(grid) + " tiles: too many tiles.";
        return plan;
    }
    const int columns = grid.columns;
    plan.count = plan.numbering = layout.tileCount();
    plan.columns = columns;
    plan.rect = [layout, columns](std::int64_t i) {
        return layout.tile(static_cast<int>(i / columns), static_cast<int>(i % columns));
    };
    plan.number = [layout](std::int64_t i) { return layout.tileNumber(i + 1); };
    return plan;
}

TilePlan planDimensions(const DimensionSettings& size, const Margins& margins,
                        const std::string& source, int width, int height) {
    const DimensionLayout layout(width, height, size.tileWidth, size.tileHeight, margins);
    TilePlan plan;
    if (layout.tileCount() > std::numeric_limits<int>::max()) {
        plan.error = "Cannot cut \"" + source + "\" into tiles of " +
                     std::to_string(size.tileWidth) + " x " + std::to_string(size.tileHeight) +
                     " pixels: too many tiles.";
        return plan;
    }
    const int columns = layout.columns();
    plan.count = static_cast<std::int64_t>(layout.rows()) * columns;
    plan.numbering = layout.tileCount();
    plan.columns = std::max(columns, 1);
    plan.rect = [layout, columns](std::int64_t i) {
        return layout.tile(static_cast<int>(i / columns), static_cast<int>(i % columns));
    };
    plan.number = [](std::int64_t i) { return i + 1; };
    return plan;
}

TilePlan planTiles(const SplitJob& job, const std::string& source, int width, int height) {
    if (const auto* grid = std::get_if<GridSettings>(&job.layout)) {
        return planGrid(*grid, job.margins, source, width, height);
    }
    return planDimensions(std::get<DimensionSettings>(job.layout), job.margins, source, width,
                          height);
}

// Tiles of a picture held in memory until it has decoded completely: up to this many the
// picture streams; a picture of more tiles is decoded whole first and its tiles written as
// they are encoded, so that thousands of small files never wait in memory at once.
constexpr std::int64_t kMaxStreamedTiles = 1024;

// Runs the split with whatever threads the job allows; the encoders are made when first needed.
class Splitter {
public:
    Splitter(const SplitJob& job, SplitProgress& progress)
        : m_job(job),
          m_progress(progress),
          m_threads(job.encodeThreads != 0 ? job.encodeThreads
                                           : std::max(1u, std::thread::hardware_concurrency())) {}

    void cut(const std::string& source, platform::PictureRows& picture) {
        const TilePlan plan = planTiles(m_job, source, picture.width(), picture.height());
        if (m_threads > 1 && plan.error.empty() && plan.count <= kMaxStreamedTiles &&
            streamed(source, picture, plan)) {
            return;
        }
        const platform::Raster raster = platform::readAllRows(picture);
        if (!plan.error.empty()) {
            throw platform::Error(plan.error);
        }
        if (m_threads > 1 && !m_pool) {
            m_pool.emplace(m_threads);
        }
        TileWriter writer(m_job, m_progress, m_threads > 1 ? &*m_pool : nullptr, source);
        writer.writeAll(raster, plan.count, plan.numbering, plan.rect, plan.number);
    }

private:
    // Cuts the picture as it decodes; false when its tiles do not suit streaming.
    bool streamed(const std::string& source, platform::PictureRows& picture, const TilePlan& plan) {
        std::vector<TileRect> tiles;
        tiles.reserve(static_cast<std::size_t>(plan.count));
        for (std::int64_t i = 0; i < plan.count; ++i) {
            tiles.push_back(plan.rect(i));
        }
        if (!TileStream::fitsRows(tiles, plan.columns, picture.width(), picture.height())) {
            return false;
        }
        if (!m_stream) {
            m_stream.emplace(m_threads);
        }
        TileWriter writer(m_job, m_progress, nullptr, source);
        // The workers must be done with the picture before it goes, also on errors.
        struct Finish {
            TileStream& stream;
            ~Finish() { stream.finish(); }
        } finish{*m_stream};
        m_stream->encode(picture, tiles, plan.columns, writer.extension());
        writer.writeEncoded(plan.count, plan.numbering, plan.number, [this](std::int64_t i) {
            return m_stream->take(static_cast<std::size_t>(i));
        });
        return true;
    }

    const SplitJob& m_job;
    SplitProgress& m_progress;
    unsigned m_threads;
    std::optional<TileEncoderPool> m_pool;
    std::optional<TileStream> m_stream;
};

}  // namespace

void runSplit(const SplitJob& job, const PictureOpener& open, SplitProgress& progress) {
    Splitter splitter(job, progress);
    for (std::size_t i = 0; i < job.sources.size(); ++i) {
        const std::string& source = job.sources[i];
        progress.pictureStarted(i, job.sources.size(), source);
        const std::unique_ptr<platform::PictureRows> picture = open(source);
        splitter.cut(source, *picture);
    }
}

std::string completionMessage(const std::string& folder) {
    return "Process completed!\r\rFile Location: " + folder;
}

}  // namespace tessellor::split
