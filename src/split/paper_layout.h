#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "split/split_run.h"

namespace tessellor::split {

// A paper size as it stands upright.
struct PaperSize {
    std::string_view name;
    double widthMm;
    double heightMm;
};

// A4, A3, Letter and Legal.
const std::vector<PaperSize>& paperSizes();
// The size called `name`, whatever its letter case.
std::optional<PaperSize> paperSizeNamed(std::string_view name);

// How a poster cuts a picture: tiles of one sheet each, `stepWidth` x `stepHeight` pixels apart
// and `glue` pixels more on the right and below, printed at `dotsPerInch`.
struct PaperTiles {
    int stepWidth = 0;
    int stepHeight = 0;
    int glue = 0;
    double dotsPerInch = 0;
    int sheetWidth() const { return stepWidth + glue; }
    int sheetHeight() const { return stepHeight + glue; }
    std::string error;  // not empty: the paper cannot take the picture
};

// The sheets for a usable area of `width` x `height` pixels. With sheets across, the resolution
// is the smallest whole number of dots per inch at which that many sheets, glue included, hold
// the picture; the sheets are the paper's size at that resolution, so that they print at it
// whatever resolutions a format can store.
PaperTiles paperTiles(const PaperSettings& paper, std::int64_t width, std::int64_t height);

// One sheet of a poster on its picture, in the picture's pixels: the whole sheet (which may reach
// past the picture's right and lower edges, printed white there), and the strips along its right
// and lower edges that run under its neighbours, to glue. A strip is empty without glue.
struct PosterSheet {
    TileRect sheet;
    TileRect rightGlue;
    TileRect lowerGlue;
};

// The most sheets posterSheets() lays out; a poster of more is one nobody wants to see drawn.
inline constexpr std::int64_t kMostPosterSheets = 10000;

// The sheets, in print order, a poster makes of a `width` x `height` picture whose margins are
// left out; none when the paper cannot take it or there would be more than kMostPosterSheets.
std::vector<PosterSheet> posterSheets(const PaperSettings& paper, const Margins& margins, int width,
                                      int height);

}  // namespace tessellor::split
