/*
 * Words a planned cut as short texts, without reading a picture or writing a tile. The count and
 * the readout each make their own plan through planTiles, so nothing is kept between calls. The
 * readout passes a failed or empty plan to a helper that looks for the reason; otherwise it
 * appends clauses to one string, from count and size to how many tiles are cut without loss.
 */
#include "split/tile_readout.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include "codecs/codec_table.h"
#include "split/tile_plan.h"

namespace tessellor::split {

namespace {

std::string sizeText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " px";
}

// Why `job` makes no tile of a `width` x `height` picture.
std::string noTilesText(const SplitJob& job, const TilePlan& plan, int width, int height) {
    // Null for a poster or a layout that is no grid, which skips both grid checks below.
    const GridSettings* grid = job.paper ? nullptr : std::get_if<GridSettings>(&job.layout);
    // Widening first keeps the subtraction in 64 bits; a width of 100 with margins of 60 and 60
    // gives -20, caught below.
    const std::int64_t usableWidth = std::int64_t{width} - job.margins.left - job.margins.right;
    const std::int64_t usableHeight = std::int64_t{height} - job.margins.top - job.margins.bottom;
    if (usableWidth < 1 || usableHeight < 1)
        return "No tiles: the margins leave nothing of " + sizeText(width, height);
    // Tested before the plain grid check, so that the message can name the shape that does not
    // fit.
    if (grid && job.cropTo) {
        const TileRect area = keptArea(job, width, height);
        if (area.width() < 1 || area.height() < 1) {
            return "No tiles: " + sizeText(usableWidth, usableHeight) + " is too small for " +
                   std::to_string(grid->columns) + " x " + std::to_string(grid->rows) + " of " +
                   std::to_string(job.cropTo->width) + ":" + std::to_string(job.cropTo->height);
        }
    }
    if (grid && !GridLayout(width, height, *grid, job.margins).allTilesHaveSize()) {
        return "No tiles: " + sizeText(usableWidth, usableHeight) + " is too small for " +
               std::to_string(grid->columns) + " x " + std::to_string(grid->rows);
    }
    if (plan.error.empty())
        return "No tiles: the picture is smaller than one tile";
    // Matches the end of the plan's wording: if that text changes, this case falls through to the
    // general one below.
    if (plan.error.ends_with(": too many tiles."))
        return "No tiles: too many to write";
    // A poster's paper, or tiles larger than their format or padding allows: the plan's reason.
    const std::size_t reason = plan.error.find(": ");
    // Keeps what follows the first ": ", or the whole text without one. Adding 2 to npos would
    // wrap to 1 and lose the first letter.
    return "No tiles: " + plan.error.substr(reason == std::string::npos ? 0 : reason + 2);
}

// "300 dpi", "141.7 dpi".
std::string resolutionText(double dotsPerInch) {
    // Rounding to whole tenths first lets a carry reach the units: 299.97 becomes 3000 and prints
    // "300", while 141.73 becomes 1417 and prints "141.7".
    const long long tenths = std::llround(dotsPerInch * 10);
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0)
        text += "." + std::to_string(tenths % 10);
    return text + " dpi";
}

}  // namespace

std::int64_t plannedTileCount(const SplitJob& job, int width, int height) {
    const TilePlan plan = planTiles(job, std::string(), width, height);
    // A plan with an error counts as zero, whatever its count holds.
    return plan.error.empty() ? plan.count : 0;
}

std::string tileReadout(const SplitJob& job, int width, int height,
                        const std::optional<codecs::CutGrid>& grid,
                        std::optional<int> reencodedAt) {
    const TilePlan plan =
        planTiles(job, std::string(), width, height,
                  grid ? BlockSize{grid->width, grid->height, grid->x, grid->y} : BlockSize{});
    if (!plan.error.empty() || plan.count < 1)
        return noTilesText(job, plan, width, height);
    // Only the last column and the last row can differ from the first tile.
    const TileRect first = plan.rect(0);
    std::string text = groupedNumber(plan.count) + (plan.count == 1 ? " tile of " : " tiles of ") +
                       sizeText(first.width(), first.height());
    if (plan.columns > 1) {
        const int lastWidth = plan.rect(plan.columns - 1).width();
        if (lastWidth != first.width())
            text += ", last column " + std::to_string(lastWidth) + " px wide";
    }
    // True only with a second row. The index is the first tile of the last row: 12 tiles in 4
    // columns give tile 8.
    if (plan.count > plan.columns) {
        const int lastHeight = plan.rect(plan.count - plan.columns).height();
        if (lastHeight != first.height())
            text += ", last row " + std::to_string(lastHeight) + " px high";
    }
    if (plan.tileResolution) {
        text += ", printed at " + resolutionText(*plan.tileResolution);
        // Formats with no place for a resolution leave the print size to the printing program.
        if (job.outputExtension) {
            const codecs::Codec& codec = codecs::tileCodecFor(*job.outputExtension);
            if (!codec.kept.resolution)
                text += " (" + std::string(codec.name) + " tiles do not store it)";
        }
    }
    if (reencodedAt)
        text += ", re-encoded at quality " + std::to_string(*reencodedAt);
    if (!grid || grid->width < 1 || grid->height < 1)
        return text;
    // Lines kept to the blocks leave tiles that differ by up to a block.
    if (job.snapToBlocks && !job.paper) {
        // The last span is left out because its difference is already reported above; a single
        // span never varies.
        const auto varies = [](const std::vector<Span>& spans, int size) {
            for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
                if (spans[i].end - spans[i].start != size)
                    return true;
            }
            return false;
        };
        if (varies(plan.columnSpans, first.width()) || varies(plan.rowSpans, first.height())) {
            text += ", sizes varying by up to " + std::to_string(grid->width) + " x " +
                    std::to_string(grid->height) + " px to keep to the source's blocks";
        }
    }
    const TileRect kept = keptArea(job, width, height);
    // A padded tile can reach past the picture, so the nearer of the two edges decides: in a
    // picture 1000 wide, a tile ending at 1100 is not counted.
    const int right = std::min(width, kept.right);
    const int bottom = std::min(height, kept.bottom);
    std::int64_t lossless = 0;
    for (std::int64_t i = 0; i < plan.count; ++i) {
        const TileRect rect = plan.rect(i);
        if (grid->holds(rect.left, rect.top) && rect.right <= right && rect.bottom <= bottom)
            ++lossless;
    }
    // The count is at least 1 here, so zero lossless tiles cannot match it; they add no text.
    if (lossless == plan.count)
        text += ", cut without loss";
    else if (lossless > 0)
        text += "; " + losslessText(lossless, plan.count);
    return text;
}

std::string largeRunQuestion(std::int64_t tiles, const std::string& folder) {
    return "This will write " + groupedNumber(tiles) + " tiles into " + folder + ".\r\rGo on?";
}

std::string groupedNumber(std::int64_t value) {
    // Negating as unsigned also handles the lowest 64-bit value, whose magnitude does not fit the
    // signed type.
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: in 16800, at index 2 with
        // 3 left. The test on i keeps 800 from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return value < 0 ? "-" + text : text;
}

}  // namespace tessellor::split
