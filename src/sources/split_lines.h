#pragma once

#include <vector>

#include "codecs/raster.h"

namespace tessellor::sources {

// Where the grid's cutting lines fall on a picture, in the picture's own pixels.
struct SplitLines {
    int tileWidth = 0;
    int tileHeight = 0;
    int penWidth = 1;
    std::vector<int> xs;  // vertical lines
    std::vector<int> ys;  // horizontal lines
};

// Tile size rounded half to even, or rounded down for equal tiles; the pen a tenth of the
// tile height, at least 1. Columns or rows below 1 count as 1.
SplitLines splitLinesFor(int width, int height, int columns, int rows, bool equalTiles);

// The pixels that lines cover on a raster: each vertical line a band of whole columns from row
// `top` down, each horizontal one a band of whole rows from column `left` on.
struct LineBands {
    struct Band {
        int first = 0;
        int end = 0;  // one past the last
        bool operator==(const Band&) const = default;
    };
    int width = 0;  // of the raster they are for
    int height = 0;
    std::vector<Band> columns;
    std::vector<Band> rows;
    int top = 0;
    int left = 0;
};

// The bands of `lines` drawn on a picture of pictureWidth x pictureHeight shown as a raster of
// width x height. At the picture's own size they are what the line primitive draws: a pen of
// one pixel starts at (x, 1) or (1, y) and skips the start row or column, a wider pen is a band
// of its width centred on the line (its round ends lie outside the picture but for the start
// row or column, which it covers whole). On a smaller raster the positions and the pen are
// scaled, a band at least one pixel wide.
LineBands bandsOf(const SplitLines& lines, int pictureWidth, int pictureHeight, int width,
                  int height);

// Draws the bands in yellow with XOR, so a crossing shows the picture's own colours and a
// second draw removes them again. Each pixel is visited once, however many bands cover it.
void drawBands(codecs::Raster& raster, const LineBands& bands);

// The lines drawn at the raster's own size: drawBands(raster, bandsOf(lines, ...)).
void drawSplitLines(codecs::Raster& raster, const SplitLines& lines);

}  // namespace tessellor::sources
