#include "split/tile_plan.h"

#include <algorithm>
#include <limits>
#include <variant>

#include "codecs/codec_table.h"
#include "split/paper_layout.h"
#include "split/tile_output.h"
#include "split/tile_readout.h"

namespace tessellor::split {

namespace {

// The plan is made in stages, each a pure function on the spans of one axis that keeps the
// promise written above it. Together they give what the engine takes: spans in order (starts
// and ends never decrease), each at least 1 wide, inside the picture unless padded.

constexpr std::int64_t kMostSpanEnd = std::numeric_limits<int>::max();

std::string gridText(const GridSettings& grid) {
    return std::to_string(grid.columns) + " x " + std::to_string(grid.rows);
}

// Layout: the columns (or rows) of a layout's tiles, read along its first row (or column).
// Promise: spans back to back from the usable area's start, each at least 1 wide, inside it.
template <typename Layout>
std::vector<Span> layoutSpans(const Layout& layout, int count, bool columns) {
    std::vector<Span> spans;
    spans.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const TileRect tile = columns ? layout.tile(0, i) : layout.tile(i, 0);
        spans.push_back(columns ? Span{tile.left, tile.right} : Span{tile.top, tile.bottom});
    }
    return spans;
}

// Edges: the last span, when it came out narrower than `size`, padded to it or left out.
// Promise: spans stay back to back and at least 1 wide; only a padded last one ends past where
// the layout ended.
std::vector<Span> finishEdge(std::vector<Span> spans, int size, EdgeTiles edges) {
    if (spans.empty() || spans.back().end - spans.back().start >= size)
        return spans;
    if (edges == EdgeTiles::pad)
        spans.back().end =
            static_cast<int>(std::min(std::int64_t{spans.back().start} + size, kMostSpanEnd));
    else if (edges == EdgeTiles::drop)
        spans.pop_back();
    return spans;
}

// Snap: the lines between spans moved to the nearest block boundaries, and the first span's
// start inwards to one unless it is the picture's edge; the last span's end stays. A line never
// goes as far as `last`, the end of the area cut, where a padded last span reaches past it.
// Promise: starts and ends still increase strictly, so every span stays at least 1 wide; no
// span reaches before the first one's old start or past the last one's end, and none starts at
// or past `last`.
std::vector<Span> snapSpans(std::vector<Span> spans, int block, int origin, int last) {
    if (block <= 1 || spans.empty())
        return spans;
    Span& first = spans.front();
    if (first.start > 0) {
        const std::int64_t offset = std::int64_t{first.start} - origin;
        const std::int64_t start = origin + (offset > 0 ? (offset + block - 1) / block * block : 0);
        if (start < std::min(first.end, last))
            first.start = static_cast<int>(start);
    }
    for (std::size_t i = 1; i < spans.size(); ++i) {
        // A line lies strictly between the start before it and the end after it.
        const int line = snappedLine(spans[i].start, block, spans[i - 1].start,
                                     std::min(spans[i].end, last), origin);
        spans[i - 1].end = spans[i].start = line;
    }
    return spans;
}

// Overlap: every span widened into its neighbours by `overlap`: its end (the last one's too when
// `lastToo`, so that tiles of a fixed size stay one size) never past `last`, and with
// `bothSides` its start never before the first span's start.
// Promise: starts and ends never decrease, spans only grow, and none ends past `last` unless
// it did before.
std::vector<Span> overlapSpans(std::vector<Span> spans, int overlap, bool bothSides, bool lastToo,
                               std::int64_t last) {
    if (overlap <= 0 || spans.empty())
        return spans;
    const int first = spans.front().start;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        Span& span = spans[i];
        if (i + 1 < spans.size() || lastToo) {
            const std::int64_t end = std::min(std::int64_t{span.end} + overlap, last);
            span.end = static_cast<int>(std::max<std::int64_t>(span.end, end));
        }
        if (bothSides && i > 0)
            span.start =
                static_cast<int>(std::max<std::int64_t>(std::int64_t{span.start} - overlap, first));
    }
    return spans;
}

// Limits: why tiles of `columns` x `rows` cannot be written in `codec`'s format (null: not
// known yet), or padded past `right` and `bottom`, the edges of what they cut; empty when
// they can.
std::string limitError(const std::vector<Span>& columns, const std::vector<Span>& rows,
                       const codecs::Codec* codec, int right, int bottom) {
    const auto widest = [](const std::vector<Span>& spans) {
        int most = 0;
        for (const Span& span : spans)
            most = std::max(most, span.end - span.start);
        return most;
    };
    const auto padding = [](const std::vector<Span>& spans, int edge) {
        return spans.empty() ? std::int64_t{0}
                             : std::max<std::int64_t>(0, std::int64_t{spans.back().end} - edge);
    };
    const int width = widest(columns);
    const int height = widest(rows);
    if (codec && (width > codec->largestSide || height > codec->largestSide)) {
        return "its tiles would be up to " + groupedNumber(width) + " x " + groupedNumber(height) +
               " pixels, and a " + std::string(codec->name) + " tile is at most " +
               groupedNumber(codec->largestSide) + " pixels each way.";
    }
    const std::int64_t padded = std::max(padding(columns, right), padding(rows, bottom));
    if (padded > kMostPadding) {
        return "its tiles would be padded " + groupedNumber(padded) +
               " pixels past the picture, and padding reaches at most " +
               groupedNumber(kMostPadding) + " pixels.";
    }
    return {};
}

// The format tiles of `source` are written in; null when neither the job nor a source says.
const codecs::Codec* tileCodec(const SplitJob& job, const std::string& source) {
    if (job.outputExtension)
        return &codecs::tileCodecFor(*job.outputExtension);
    if (source.empty())
        return nullptr;
    return &codecs::tileCodecFor(OutputExtension(source));
}

TilePlan refused(std::string error) {
    TilePlan plan;
    plan.error = std::move(error);
    return plan;
}

TilePlan planGrid(const GridSettings& grid, const SplitJob& job, const std::string& source,
                  int width, int height, BlockSize blocks) {
    const std::string what = "Cannot cut \"" + source + "\" into " + gridText(grid) + " tiles";
    Margins margins = job.margins;
    if (job.cropTo) {
        const TileRect area = shapedArea(grid, *job.cropTo, margins, width, height);
        if (area.width() < 1 || area.height() < 1) {
            return refused(what + " of " + std::to_string(job.cropTo->width) + ":" +
                           std::to_string(job.cropTo->height) + ": it is too small.");
        }
        margins = {area.top, height - area.bottom, area.left, width - area.right};
    }
    const GridLayout layout(width, height, grid, margins);
    // Tiles of no size cannot be written; stop before any tile of this picture.
    if (!layout.allTilesHaveSize()) {
        return refused(what + ": its usable area of " + std::to_string(layout.usableWidth()) +
                       " x " + std::to_string(layout.usableHeight()) +
                       " pixels leaves tiles without width or height.");
    }
    if (layout.tileCount() > std::numeric_limits<int>::max())
        return refused(what + ": too many tiles.");
    TilePlan plan;
    plan.columnSpans = layoutSpans(layout, grid.columns, true);
    plan.rowSpans = layoutSpans(layout, grid.rows, false);
    const int right = width - margins.right;
    const int bottom = height - margins.bottom;
    if (job.snapToBlocks) {
        plan.columnSpans = snapSpans(std::move(plan.columnSpans), blocks.width, blocks.x, right);
        plan.rowSpans = snapSpans(std::move(plan.rowSpans), blocks.height, blocks.y, bottom);
    }
    // The leftover of equal tiles belongs to no tile: none reaches into it.
    const int tilesRight = plan.columnSpans.back().end;
    const int tilesBottom = plan.rowSpans.back().end;
    plan.columnSpans = overlapSpans(std::move(plan.columnSpans), job.overlap, job.overlapBothSides,
                                    false, tilesRight);
    plan.rowSpans = overlapSpans(std::move(plan.rowSpans), job.overlap, job.overlapBothSides, false,
                                 tilesBottom);
    if (std::string error =
            limitError(plan.columnSpans, plan.rowSpans, tileCodec(job, source), right, bottom);
        !error.empty())
        return refused(what + ": " + error);
    plan.count = plan.numbering = layout.tileCount();
    plan.columns = grid.columns;
    plan.inverse = grid.inverse;
    return plan;
}

// Tiles of `tileWidth` x `tileHeight` from the top left of the usable area.
TilePlan planSized(int tileWidth, int tileHeight, const SplitJob& job, EdgeTiles edges, int overlap,
                   bool bothSides, const std::string& what, const codecs::Codec* codec, int width,
                   int height, BlockSize blocks = {}) {
    const DimensionLayout layout(width, height, tileWidth, tileHeight, job.margins);
    if (layout.tileCount() > std::numeric_limits<int>::max())
        return refused(what + ": too many tiles.");
    TilePlan plan;
    plan.columnSpans = finishEdge(layoutSpans(layout, layout.columns(), true), tileWidth, edges);
    plan.rowSpans = finishEdge(layoutSpans(layout, layout.rows(), false), tileHeight, edges);
    // Padded tiles may reach past the usable area, the others only as far as it goes.
    const int right = width - job.margins.right;
    const int bottom = height - job.margins.bottom;
    if (job.snapToBlocks) {
        plan.columnSpans = snapSpans(std::move(plan.columnSpans), blocks.width, blocks.x, right);
        plan.rowSpans = snapSpans(std::move(plan.rowSpans), blocks.height, blocks.y, bottom);
    }
    const bool padded = edges == EdgeTiles::pad;
    plan.columnSpans = overlapSpans(std::move(plan.columnSpans), overlap, bothSides, true,
                                    padded ? kMostSpanEnd : right);
    plan.rowSpans = overlapSpans(std::move(plan.rowSpans), overlap, bothSides, true,
                                 padded ? kMostSpanEnd : bottom);
    if (std::string error = limitError(plan.columnSpans, plan.rowSpans, codec, right, bottom);
        !error.empty())
        return refused(what + ": " + error);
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
    const std::string what = "Cannot print \"" + source + "\"";
    const std::int64_t usableWidth = std::int64_t{width} - job.margins.left - job.margins.right;
    const std::int64_t usableHeight = std::int64_t{height} - job.margins.top - job.margins.bottom;
    const PaperTiles sheets = paperTiles(paper, usableWidth, usableHeight);
    if (!sheets.error.empty())
        return refused(what + ": " + sheets.error);
    // Every sheet is printed whole: the last ones are padded, and the glue runs under the
    // neighbours as overlap.
    TilePlan plan = planSized(sheets.stepWidth, sheets.stepHeight, job, EdgeTiles::pad, sheets.glue,
                              false, what, tileCodec(job, source), width, height);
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
        tileCodec(job, source), width, height, blocks);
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
