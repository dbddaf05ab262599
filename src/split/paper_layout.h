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

}  // namespace tessellor::split
