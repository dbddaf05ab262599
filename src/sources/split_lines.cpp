#include "sources/split_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "codecs/rounding.h"

namespace tessellor::sources {

namespace {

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

// The band a pen of `pen` pixels draws along the line at `at`, scaled by `scale` and clipped
// to [0, size); empty when it falls outside. An odd pen is centred on the middle of its pixel,
// an even one on the pixel's edge, so that at scale 1 the band is exactly `pen` pixels wide.
LineBands::Band bandOf(int at, int pen, double scale, int size) {
    const double centre = at + (pen % 2 ? 0.5 : 0.0);
    double first = std::floor((centre - pen / 2.0) * scale + 0.5);
    double end = std::floor((centre + pen / 2.0) * scale + 0.5);
    if (end <= first) {
        // A pen thinner than a pixel of the raster still shows as one.
        first = std::floor(centre * scale);
        end = first + 1;
    }
    first = std::clamp(first, 0.0, static_cast<double>(size));
    end = std::clamp(end, 0.0, static_cast<double>(size));
    return {static_cast<int>(first), static_cast<int>(end)};
}

std::vector<LineBands::Band> bandsAlong(const std::vector<int>& positions, int pen, double scale,
                                        int size) {
    std::vector<LineBands::Band> bands;
    bands.reserve(positions.size());
    for (int at : positions) {
        const LineBands::Band band = bandOf(at, pen, scale, size);
        if (band.first < band.end)
            bands.push_back(band);
    }
    return bands;
}

// Which of `size` places an odd number of bands covers: XOR keeps only the parity, so the work
// follows the number of bands and the size, never the bands' widths.
std::vector<std::uint8_t> oddCover(const std::vector<LineBands::Band>& bands, int size) {
    std::vector<std::uint8_t> odd(static_cast<std::size_t>(size) + 1, 0);
    for (const LineBands::Band& band : bands) {
        odd[static_cast<std::size_t>(band.first)] ^= 1;
        odd[static_cast<std::size_t>(band.end)] ^= 1;
    }
    std::uint8_t running = 0;
    for (std::uint8_t& place : odd) {
        running ^= place;
        place = running;
    }
    odd.pop_back();
    return odd;
}

void xorBytes(std::uint8_t* target, const std::uint8_t* pattern, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, target + i, 8);
        std::memcpy(&b, pattern + i, 8);
        a ^= b;
        std::memcpy(target + i, &a, 8);
    }
    for (; i < count; ++i)
        target[i] ^= pattern[i];
}

// XOR with yellow inverts red and green and keeps blue.
void markYellow(std::uint8_t* pixel) {
    pixel[0] = 0xFF;
    pixel[1] = 0xFF;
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

LineBands bandsOf(const SplitLines& lines, int pictureWidth, int pictureHeight, int width,
                  int height) {
    LineBands bands;
    bands.width = std::max(width, 0);
    bands.height = std::max(height, 0);
    if (pictureWidth <= 0 || pictureHeight <= 0)
        return bands;
    const double scaleX = static_cast<double>(bands.width) / pictureWidth;
    const double scaleY = static_cast<double>(bands.height) / pictureHeight;
    const int pen = std::max(lines.penWidth, 1);
    bands.columns = bandsAlong(lines.xs, pen, scaleX, bands.width);
    bands.rows = bandsAlong(lines.ys, pen, scaleY, bands.height);
    // A line starts at 1; a wider pen's round start covers row or column 0 all the same.
    bands.top = pen > 1 ? 0 : static_cast<int>(std::floor(scaleY));
    bands.left = pen > 1 ? 0 : static_cast<int>(std::floor(scaleX));
    return bands;
}

void drawBands(codecs::Raster& raster, const LineBands& bands) {
    const int width = std::min(raster.width(), bands.width);
    const int height = std::min(raster.height(), bands.height);
    if (width <= 0 || height <= 0)
        return;
    const std::vector<std::uint8_t> oddColumns = oddCover(bands.columns, width);
    const std::vector<std::uint8_t> oddRows = oddCover(bands.rows, height);

    // Every row gets one of four patterns: the columns' (from row `top`), the row's own band
    // (from column `left`), both, or none.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> columnsOnly(rowBytes, 0);
    std::vector<std::uint8_t> rowOnly(rowBytes, 0);
    bool anyColumn = false;
    for (int x = 0; x < width; ++x) {
        if (oddColumns[static_cast<std::size_t>(x)]) {
            markYellow(&columnsOnly[static_cast<std::size_t>(x) * 3]);
            anyColumn = true;
        }
        if (x >= bands.left)
            markYellow(&rowOnly[static_cast<std::size_t>(x) * 3]);
    }
    std::vector<std::uint8_t> both = columnsOnly;
    xorBytes(both.data(), rowOnly.data(), rowBytes);

    for (int y = 0; y < height; ++y) {
        const bool columns = anyColumn && y >= bands.top;
        const bool row = oddRows[static_cast<std::size_t>(y)] != 0;
        if (!columns && !row)
            continue;
        const std::vector<std::uint8_t>& pattern = columns && row ? both
                                                   : columns      ? columnsOnly
                                                                  : rowOnly;
        xorBytes(raster.row(y), pattern.data(), rowBytes);
    }
}

void drawSplitLines(codecs::Raster& raster, const SplitLines& lines) {
    drawBands(raster,
              bandsOf(lines, raster.width(), raster.height(), raster.width(), raster.height()));
}

}  // namespace tessellor::sources
