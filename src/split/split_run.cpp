#include "split/split_run.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>

#include "split/tile_encoder_pool.h"
#include "split/tile_output.h"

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

void cutGrid(const SplitJob& job, const GridSettings& grid, const std::string& source,
             const platform::Raster& picture, SplitProgress& progress, TileEncoderPool* pool) {
    const GridLayout layout(picture.width(), picture.height(), grid, job.margins);
    // Tiles of no size cannot be written; stop before any tile of this picture.
    if (!layout.allTilesHaveSize()) {
        throw platform::Error("Cannot cut \"" + source + "\" into " + gridText(grid) +
                              " tiles: its usable area of " + std::to_string(layout.usableWidth()) +
                              " x " + std::to_string(layout.usableHeight()) +
                              " pixels leaves tiles without width or height.");
    }
    if (layout.tileCount() > std::numeric_limits<int>::max()) {
        throw platform::Error("Cannot cut \"" + source + "\" into " + gridText(grid) +
                              " tiles: too many tiles.");
    }
    TileWriter writer(job, progress, pool, source);
    const int columns = grid.columns;
    writer.writeAll(
        picture, layout.tileCount(), layout.tileCount(),
        [&layout, columns](std::int64_t i) {
            return layout.tile(static_cast<int>(i / columns), static_cast<int>(i % columns));
        },
        [&layout](std::int64_t i) { return layout.tileNumber(i + 1); });
}

void cutDimensions(const SplitJob& job, const DimensionSettings& size, const std::string& source,
                   const platform::Raster& picture, SplitProgress& progress,
                   TileEncoderPool* pool) {
    const DimensionLayout layout(picture.width(), picture.height(), size.tileWidth, size.tileHeight,
                                 job.margins);
    if (layout.tileCount() > std::numeric_limits<int>::max()) {
        throw platform::Error("Cannot cut \"" + source + "\" into tiles of " +
                              std::to_string(size.tileWidth) + " x " +
                              std::to_string(size.tileHeight) + " pixels: too many tiles.");
    }
    TileWriter writer(job, progress, pool, source);
    const int columns = layout.columns();
    writer.writeAll(
        picture, static_cast<std::int64_t>(layout.rows()) * columns, layout.tileCount(),
        [&layout, columns](std::int64_t i) {
            return layout.tile(static_cast<int>(i / columns), static_cast<int>(i % columns));
        },
        [](std::int64_t i) { return i + 1; });
}

}  // namespace

void runSplit(const SplitJob& job, const PictureDecoder& decode, SplitProgress& progress) {
    const unsigned threads = job.encodeThreads != 0
                                 ? job.encodeThreads
                                 : std::max(1u, std::thread::hardware_concurrency());
    std::optional<TileEncoderPool> pool;
    if (threads > 1) {
        pool.emplace(threads);
    }
    TileEncoderPool* const encoders = pool ? &*pool : nullptr;
    for (std::size_t i = 0; i < job.sources.size(); ++i) {
        const std::string& source = job.sources[i];
        progress.pictureStarted(i, job.sources.size(), source);
        const platform::Raster picture = decode(source);
        if (const auto* grid = std::get_if<GridSettings>(&job.layout)) {
            cutGrid(job, *grid, source, picture, progress, encoders);
        } else {
            cutDimensions(job, std::get<DimensionSettings>(job.layout), source, picture, progress,
                          encoders);
        }
    }
}

std::string completionMessage(const std::string& folder) {
    return "Process completed!\r\rFile Location: " + folder;
}

}  // namespace tessellor::split
