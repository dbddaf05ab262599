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

// Draws the lines in yellow with XOR, so a crossing shows the picture's own colours and a
// second draw removes them again. A vertical line runs from (x, 1) to (x, height), a
// horizontal one from (1, y) to (width, y); a wide pen is a band centred on the line with
// round ends. Everything outside the raster is clipped.
void drawSplitLines(codecs::Raster& raster, const SplitLines& lines);

}  // namespace tessellor::sources
