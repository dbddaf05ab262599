#include "sources/split_lines.h"

#include <algorithm>
#include <cmath>

#include "codecs/rounding.h"

namespace tessellor::sources {

namespace {

// XOR with yellow: red and green inverted, blue kept.
void xorYellow(std::uint8_t* pixel) {
    pixel[0] ^= 0xFF;
    pixel[1] ^= 0xFF;
}

// A band of `pen` pixels centred on the segment from `from` to `to` along one axis at
// `across` on the other, with round ends. `vertical` says which axis the segment runs on.
void xorSegment(codecs::Raster& raster, bool vertical, int across, int from, int to, int pen) {
    const int alongSize = vertical ? raster.height() : raster.width();
    const int acrossSize = vertical ? raster.width() : raster.height();
    if (pen <= 1) {
        if (across < 0 || across >= acrossSize)
            return;
        // The start point is drawn, the end point is not.
        for (int a = std::max(from, 0); a < std::min(to, alongSize); ++a) {
            xorYellow(vertical ? raster.pixel(across, a) : raster.pixel(a, across));
        }
        return;
    }
    // An odd pen is centred on the middle of its pixel, an even one on the pixel's edge, so
    // that the band is exactly `pen` pixels wide.
    const double offset = pen % 2 ? 0.5 : 0.0;
    const double centre = across + offset;
    const double start = from + offset;
    const double end = to + offset;
    const double radius = pen / 2.0;
    const int firstRow = std::max(0, static_cast<int>(std::floor(start - radius)));
    const int lastRow = std::min(alongSize - 1, static_cast<int>(std::ceil(end + radius)));
    for (int a = firstRow; a <= lastRow; ++a) {
        const double mid = a + 0.5;
        const double beyond = mid < start ? start - mid : mid > end ? mid - end : 0.0;
        if (beyond > radius)
            continue;
        const double half = std::sqrt(radius * radius - beyond * beyond);
        const int first = std::max(0, static_cast<int>(std::ceil(centre - half - 0.5)));
        const int last =
            std::min(acrossSize - 1, static_cast<int>(std::floor(centre + half - 0.5)));
        for (int c = first; c <= last; ++c) {
            xorYellow(vertical ? raster.pixel(c, a) : raster.pixel(a, c));
        }
    }
}

// Lines at step, 2 * step, ... for count - 1 lines, as far as a pen of `pen` pixels can
// still reach into a picture `size` pixels long. Lines of step 0 all lie on 0, and each
// pair of them cancels out under XOR.
std::vector<int> linePositions(int count, int step, int size, int pen) {
    std::vector<int> positions;
    if (step == 0) {
        if ((count - 1) % 2 == 1)
            positions.push_back(0);
        return positions;
    }
    const long long reach = static_cast<long long>(size) + pen;
    for (long long i = 1, at = step; i < count && at <= reach; ++i, at += step) {
        positions.push_back(static_cast<int>(at));
    }
    return positions;
}

}  // namespace

SplitLines splitLinesFor(int width, int height, int columns, int rows, bool equalTiles) {
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    const double w = static_cast<double>(width) / columns;
    const double h = static_cast<double>(height) / rows;
    SplitLines lines;
    lines.tileWidth = static_cast<int>(equalTiles ? std::floor(w) : codecs::roundHalfEven(w));
    lines.tileHeight = static_cast<int>(equalTiles ? std::floor(h) : codecs::roundHalfEven(h));
    lines.penWidth = std::max(1, lines.tileHeight / 10);
    lines.xs = linePositions(columns, lines.tileWidth, width, lines.penWidth);
    lines.ys = linePositions(rows, lines.tileHeight, height, lines.penWidth);
    return lines;
}

void drawSplitLines(codecs::Raster& raster, const SplitLines& lines) {
    for (int x : lines.xs)
        xorSegment(raster, true, x, 1, raster.height(), lines.penWidth);
    for (int y : lines.ys)
        xorSegment(raster, false, y, 1, raster.width(), lines.penWidth);
}

}  // namespace tessellor::sources
