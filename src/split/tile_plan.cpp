#include "split/tile_plan.h"

#include <algorithm>
#include <limits>
#include <variant>

namespace tessellor::split {

namespace {

std::string gridText(const GridSettings& grid) {
    return std::to_string(grid.columns) + " x " + std::to_string(grid.rows);
}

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

}  // namespace

TilePlan planTiles(const SplitJob& job, const std::string& source, int width, int height) {
    if (const auto* grid = std::get_if<GridSettings>(&job.layout)) {
        return planGrid(*grid, job.margins, source, width, height);
    }
    return planDimensions(std::get<DimensionSettings>(job.layout), job.margins, source, width,
                          height);
}

}  // namespace tessellor::split
