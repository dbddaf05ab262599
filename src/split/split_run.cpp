#include "split/split_run.h"

#include <limits>

#include "split/tile_output.h"

namespace tessellor::split {

namespace {

struct SourceNames {
    std::string baseName;
    std::string extension;
};

class TileWriter {
public:
    TileWriter(const SplitJob& job, SplitProgress& progress, const std::string& source)
        : m_job(job),
          m_progress(progress),
          m_names{BaseName(source),
                  job.outputExtension ? *job.outputExtension : OutputExtension(source)} {}

    void write(const platform::Raster& picture, const TileRect& rect, std::int64_t number,
               std::int64_t count) {
        const platform::RasterView tile =
            picture.view().sub(rect.left, rect.top, rect.width(), rect.height());
        const std::string planned =
            TileFileName(m_job.folder, m_names.baseName, m_names.extension,
                         static_cast<int>(number), static_cast<int>(count), m_job.numberPadding);
        const std::string written =
            SaveTileToFile(tile, UniqueFileName(planned), m_names.extension);
        m_progress.tileWritten(written);
        if (m_progress.cancelRequested())
            throw SplitCancelled();
    }

private:
    const SplitJob& m_job;
    SplitProgress& m_progress;
    SourceNames m_names;
};

std::string gridText(const GridSettings& grid) {
    return std::to_string(grid.columns) + " x " + std::to_string(grid.rows);
}

void cutGrid(const SplitJob& job, const GridSettings& grid, const std::string& source,
             const platform::Raster& picture, SplitProgress& progress) {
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
    TileWriter writer(job, progress, source);
    std::int64_t n = 1;
    for (int row = 0; row < grid.rows; ++row) {
        for (int column = 0; column < grid.columns; ++column, ++n) {
            writer.write(picture, layout.tile(row, column), layout.tileNumber(n),
                         layout.tileCount());
        }
    }
}

void cutDimensions(const SplitJob& job, const DimensionSettings& size, const std::string& source,
                   const platform::Raster& picture, SplitProgress& progress) {
    const DimensionLayout layout(picture.width(), picture.height(), size.tileWidth, size.tileHeight,
                                 job.margins);
    if (layout.tileCount() > std::numeric_limits<int>::max()) {
        throw platform::Error("Cannot cut \"" + source + "\" into tiles of " +
                              std::to_string(size.tileWidth) + " x " +
                              std::to_string(size.tileHeight) + " pixels: too many tiles.");
    }
    TileWriter writer(job, progress, source);
    std::int64_t n = 1;
    for (int row = 0; row < layout.rows(); ++row) {
        for (int column = 0; column < layout.columns(); ++column, ++n) {
            writer.write(picture, layout.tile(row, column), n, layout.tileCount());
        }
    }
}

}  // namespace

void runSplit(const SplitJob& job, const PictureDecoder& decode, SplitProgress& progress) {
    for (std::size_t i = 0; i < job.sources.size(); ++i) {
        const std::string& source = job.sources[i];
        progress.pictureStarted(i, job.sources.size(), source);
        const platform::Raster picture = decode(source);
        if (const auto* grid = std::get_if<GridSettings>(&job.layout)) {
            cutGrid(job, *grid, source, picture, progress);
        } else {
            cutDimensions(job, std::get<DimensionSettings>(job.layout), source, picture, progress);
        }
    }
}

std::string completionMessage(const std::string& folder) {
    return "Process completed!\r\rFile Location: " + folder;
}

}  // namespace tessellor::split
