#include "split/paper_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/ascii.h"
#include "split/tile_plan.h"

namespace tessellor::split {

namespace {

constexpr double kMmPerInch = 25.4;

// `value` rounded, or -1 when it is no pixel count an int holds.
long long pixels(double value) {
    if (!std::isfinite(value) || value < 0 || value > std::numeric_limits<int>::max() / 2)
        return -1;
    return std::llround(value);
}

}  // namespace

const std::vector<PaperSize>& paperSizes() {
    static const std::vector<PaperSize> sizes = {
        {"A4", 210, 297}, {"A3", 297, 420}, {"Letter", 215.9, 279.4}, {"Legal", 215.9, 355.6}};
    return sizes;
}

std::optional<PaperSize> paperSizeNamed(std::string_view name) {
    for (const PaperSize& size : paperSizes()) {
        if (base::equalIgnoringAsciiCase(size.name, name))
            return size;
    }
    return std::nullopt;
}

PaperTiles paperTiles(const PaperSettings& paper, std::int64_t width, std::int64_t height) {
    PaperTiles tiles;
    if (!(paper.widthMm > 0) || !(paper.heightMm > 0) || !(paper.glueMm >= 0) ||
        paper.glueMm >= paper.widthMm || paper.glueMm >= paper.heightMm) {
        tiles.error = "The glue margin must be narrower than the paper.";
        return tiles;
    }
    if (width < 1 || height < 1) {
        tiles.error = "The margins leave nothing to print.";
        return tiles;
    }
    long long sheetWidth = 0;
    long long glue = 0;
    if (paper.across > 0) {
        // The glue takes the same share of every sheet: glue / (paper - glue) of the step. The
        // resolution that prints such a sheet across the paper is rounded up to a whole number,
        // since JPEG and BMP store no other; the sheets then grow by a few pixels and still
        // print at the paper's size, within half a pixel.
        const long long step = (width + paper.across - 1) / paper.across;
        const double share = paper.glueMm / (paper.widthMm - paper.glueMm);
        const long long needed = step + pixels(static_cast<double>(step) * share);
        const double exact = static_cast<double>(needed) * kMmPerInch / paper.widthMm;
        tiles.dotsPerInch = std::max(1.0, std::ceil(exact - 1e-9));
        sheetWidth = pixels(paper.widthMm * tiles.dotsPerInch / kMmPerInch);
        glue = pixels(paper.glueMm * tiles.dotsPerInch / kMmPerInch);
        // Rounding may leave the sheets a pixel short of the picture's share.
        if (sheetWidth >= 0 && glue >= 0 && (sheetWidth - glue) * paper.across < width) {
            ++tiles.dotsPerInch;
            sheetWidth = pixels(paper.widthMm * tiles.dotsPerInch / kMmPerInch);
            glue = pixels(paper.glueMm * tiles.dotsPerInch / kMmPerInch);
        }
    } else {
        tiles.dotsPerInch = paper.dotsPerInch;
        sheetWidth = pixels(paper.widthMm * paper.dotsPerInch / kMmPerInch);
        glue = pixels(paper.glueMm * paper.dotsPerInch / kMmPerInch);
    }
    const long long sheetHeight = pixels(paper.heightMm * tiles.dotsPerInch / kMmPerInch);
    if (sheetWidth < 0 || sheetHeight < 0 || glue < 0) {
        tiles.error = "The sheets would be too many pixels wide.";
        return tiles;
    }
    if (sheetWidth - glue < 1 || sheetHeight - glue < 1) {
        tiles.error = "The resolution leaves no pixel of the picture on a sheet.";
        return tiles;
    }
    tiles.stepWidth = static_cast<int>(sheetWidth - glue);
    tiles.stepHeight = static_cast<int>(sheetHeight - glue);
    tiles.glue = static_cast<int>(glue);
    return tiles;
}

std::vector<PosterSheet> posterSheets(const PaperSettings& paper, const Margins& margins, int width,
                                      int height) {
    // The sheets are the tiles a split by paper writes, so the preview cannot drift from them.
    SplitJob job;
    job.paper = paper;
    job.margins = margins;
    const TilePlan plan = planTiles(job, {}, width, height);
    std::vector<PosterSheet> sheets;
    if (!plan.error.empty() || plan.count > kMostPosterSheets)
        return sheets;
    const std::int64_t usableWidth = std::int64_t{width} - margins.left - margins.right;
    const std::int64_t usableHeight = std::int64_t{height} - margins.top - margins.bottom;
    const int glue = paperTiles(paper, usableWidth, usableHeight).glue;
    sheets.reserve(static_cast<std::size_t>(plan.count));
    for (std::int64_t i = 0; i < plan.count; ++i) {
        PosterSheet sheet;
        sheet.sheet = plan.rect(i);
        const TileRect& r = sheet.sheet;
        if (glue > 0) {
            sheet.rightGlue = {r.right - glue, r.top, r.right, r.bottom};
            sheet.lowerGlue = {r.left, r.bottom - glue, r.right, r.bottom};
        }
        sheets.push_back(sheet);
    }
    return sheets;
}

}  // namespace tessellor::split
