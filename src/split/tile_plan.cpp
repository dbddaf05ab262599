#include "split/tile_plan.h"

#include <algorithm>
#include <limits>
#include <variant>

#include "split/paper_layout.h"

namespace tessellor::split {

namespace {

std::string gridText(const GridSettings& grid) {
    return std::to_string(grid.columns) + " x " + std::to_string(grid.rows);
}

// Widens every span into its neighbours by `overlap`, never past `first` or, unless padded,
// `last`. The last span widens too when `lastToo`, so that tiles of a fixed size stay one size.
void overlapSpans(std::vector<Span>& spans, int overlap, bool bothSides, bool lastToo, bool padded,
                  int first, int last) {
    if (overlap <= 0)
        return;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        Span& span = spans[i];
        if (i + 1 < spans.size() || lastToo) {
            const std::int64_t end = std::int64_t{span.end} + overlap;
            span.end = static_cast<int>(
                padded ? std::min<std::int64_t>(end, std::numeric_limits<int>::max())
                       : std::min<std::int64_t>(end, last));
        }
        if (bothSides && i > 0)
            span.start =
                static_cast<int>(std::max<std::int64_t>(std::int64_t{span.start} - overlap, first));
    }
}

// The last span as the others when it came out smaller: padded to their size, or left out.
void finishEdge(std::vector<Span>& spans, int size, EdgeTiles edges) {
    if (spans.empty() || spans.back().end - spans.back().start >= size)
        return;
    if (edges == EdgeTiles::pad)
        spans.back().end = spans.back().start + size;
    else if (edges == EdgeTiles::drop)
        spans.pop_back();
}

// Moves the lines between spans to the nearest block boundaries, and the first span's start
// inwards to one unless it is the picture's edge; the last span's end stays where the layout put
// it.
void snapSpans(std::vector<Span>& spans, int block, int origin) {
    if (block <= 1 || spans.empty())
        return;
    Span& first = spans.front();
    if (first.start > 0) {
        const std::int64_t offset = std::int64_t{first.start} - origin;
        const std::int64_t start = origin + (offset > 0 ? (offset + block - 1) / block * block : 0);
        if (start < first.end)
            first.start = static_cast<int>(start);
    }
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].start != spans[i - 1].end)
            continue;
        const int line =
            snappedLine(spans[i].start, block, spans[i - 1].start, spans[i].end, origin);
        spans[i - 1].end = spans[i].start = line;
    }
}

TilePlan tooMany(const std::string& what) {
    TilePlan plan;
    plan.error = what + ": too many tiles.";
    return plan;
}

TilePlan planGrid(const GridSettings& grid, const SplitJob& job, const std::string& source,
                  int width, int height, BlockSize blocks) {
    Margins margins = job.margins;
    if (job.cropTo) {
        const TileRect area = shapedArea(grid, *job.cropTo, margins, width, height);
        if (area.width() < 1 || area.height() < 1) {
            TilePlan plan;
            plan.error = "Cannot cut \"" + source + "\" into " + gridText(grid) + " tiles of " +
                         std::to_string(job.cropTo->width) + ":" +
                         std::to_string(job.cropTo->height) + ": it is too small.";
            return plan;
        }
        margins = {area.top, height - area.bottom, area.left, width - area.right};
    }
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
    if (layout.tileCount() > std::numeric_limits<int>::max())
        return tooMany("Cannot cut \"" + source + "\" into " + gridText(grid) + " tiles");
    for (int column = 0; column < grid.columns; ++column) {
        const TileRect tile = layout.tile(0, column);
        plan.columnSpans.push_back({tile.left, tile.right});
    }
    for (int row = 0; row < grid.rows; ++row) {
        const TileRect tile = layout.tile(row, 0);
        plan.rowSpans.push_back({tile.top, tile.bottom});
    }
    if (job.snapToBlocks) {
        snapSpans(plan.columnSpans, blocks.width, blocks.x);
        snapSpans(plan.rowSpans, blocks.height, blocks.y);
    }
    // The leftover of equal tiles belongs to no tile: the last ones do not reach into it.
    overlapSpans(plan.columnSpans, job.overlap, job.overlapBothSides, false, false, margins.left,
                 width - margins.right);
    overlapSpans(plan.rowSpans, job.overlap, job.overlapBothSides, false, false, margins.top,
                 height - margins.bottom);
    plan.count = plan.numbering = layout.tileCount();
    plan.columns = grid.columns;
    plan.inverse = grid.inverse;
    return plan;
}

// Tiles of `tileWidth` x `tileHeight` from the top left of the usable area.
TilePlan planSized(int tileWidth, int tileHeight, const SplitJob& job, EdgeTiles edges, int overlap,
                   bool bothSides, const std::string& what, int width, int height,
                   BlockSize blocks = {}) {
    const DimensionLayout layout(width, height, tileWidth, tileHeight, job.margins);
    if (layout.tileCount() > std::numeric_limits<int>::max())
        return tooMany(what);
    TilePlan plan;
    for (int column = 0; column < layout.columns(); ++column) {
        const TileRect tile = layout.tile(0, column);
        plan.columnSpans.push_back({tile.left, tile.right});
    }
    for (int row = 0; row < layout.rows(); ++row) {
        const TileRect tile = layout.tile(row, 0);
        plan.rowSpans.push_back({tile.top, tile.bottom});
    }
    finishEdge(plan.columnSpans, tileWidth, edges);
    finishEdge(plan.rowSpans, tileHeight, edges);
    if (job.snapToBlocks) {
        snapSpans(plan.columnSpans, blocks.width, blocks.x);
        snapSpans(plan.rowSpans, blocks.height, blocks.y);
    }
    const bool padded = edges == EdgeTiles::pad;
    overlapSpans(plan.columnSpans, overlap, bothSides, true, padded, job.margins.left,
                 width - job.margins.right);
    overlapSpans(plan.rowSpans, overlap, bothSides, true, padded, job.margins.top,
                 height - job.margins.bottom);
    const auto columns = static_cast<int>(plan.columnSpans.size());
    if (columns == 0)
        plan.rowSpans.clear();
    plan.count = std::int64_t{plan.rows()} * columns;
    // Tiles left out are not counted; otherwise the count is as it always was.
    plan.numbering = edges == EdgeTiles::drop ? plan.count : layout.tileCount();
    plan.columns = std::max(columns, 1);
    return plan;
}

TilePlan planPaper(const PaperSettings& paper, const SplitJob& job, const std::string& source,
                   int width, int height) {
    const std::int64_t usableWidth = std::int64_t{width} - job.margins.left - job.margins.right;
    const std::int64_t usableHeight = std::int64_t{height} - job.margins.top - job.margins.bottom;
    const PaperTiles sheets = paperTiles(paper, usableWidth, usableHeight);
    if (!sheets.error.empty()) {
        TilePlan plan;
        plan.error = "Cannot print \"" + source + "\": " + sheets.error;
        return plan;
    }
    // Every sheet is printed whole: the last ones are padded, and the glue runs under the
    // neighbours as overlap.
    TilePlan plan = planSized(sheets.stepWidth, sheets.stepHeight, job, EdgeTiles::pad, sheets.glue,
                              false, "Cannot print \"" + source + "\"", width, height);
    plan.tileResolution = sheets.dotsPerInch;
    return plan;
}

}  // namespace

TileRect TilePlan::rect(std::int64_t i) const {
    const Span& column = columnSpans[static_cast<std::size_t>(i % columns)];
    const Span& row = rowSpans[static_cast<std::size_t>(i / columns)];
    return {column.start, row.start, column.end, row.end};
}

TilePlan planTiles(const SplitJob& job, const std::string& source, int width, int height,
                   BlockSize blocks) {
    if (job.paper)
        return planPaper(*job.paper, job, source, width, height);
    if (const auto* grid = std::get_if<GridSettings>(&job.layout))
        return planGrid(*grid, job, source, width, height, blocks);
    const auto& size = std::get<DimensionSettings>(job.layout);
    return planSized(
        size.tileWidth, size.tileHeight, job, job.edges, job.overlap, job.overlapBothSides,
        "Cannot cut \"" + source + "\" into tiles of " + std::to_string(size.tileWidth) + " x " +
            std::to_string(size.tileHeight) + " pixels",
        width, height, blocks);
}

TileRect shapedArea(const GridSettings& grid, TileShape shape, const Margins& margins, int width,
                    int height) {
    const std::int64_t usableWidth = std::int64_t{width} - margins.left - margins.right;
    const std::int64_t usableHeight = std::int64_t{height} - margins.top - margins.bottom;
    const std::int64_t across = std::int64_t{grid.columns} * shape.width;
    const std::int64_t down = std::int64_t{grid.rows} * shape.height;
    if (usableWidth < 1 || usableHeight < 1 || across < 1 || down < 1)
        return {};
    // Whole multiples of the shape, so that every tile has it exactly.
    const std::int64_t scale = std::min(usableWidth / across, usableHeight / down);
    const std::int64_t areaWidth = across * scale;
    const std::int64_t areaHeight = down * scale;
    const std::int64_t left = margins.left + (usableWidth - areaWidth) / 2;
    const std::int64_t top = margins.top + (usableHeight - areaHeight) / 2;
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(left + areaWidth),
            static_cast<int>(top + areaHeight)};
}

TileRect keptArea(const SplitJob& job, int width, int height) {
    const auto* grid = std::get_if<GridSettings>(&job.layout);
    if (grid && job.cropTo && !job.paper)
        return shapedArea(*grid, *job.cropTo, job.margins, width, height);
    return {job.margins.left, job.margins.top, width - job.margins.right,
            height - job.margins.bottom};
}

TileRect insidePicture(const TileRect& rect, int width, int height) {
    return {rect.left, rect.top, std::min(rect.right, width), std::min(rect.bottom, height)};
}

}  // namespace tessellor::split
