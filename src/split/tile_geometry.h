#pragma once

#include <cstdint>
#include <string>

namespace tessellor::split {

// Pixels excluded on each side of every source picture.
struct Margins {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};

// A rectangle of the source, right and bottom exclusive.
struct TileRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    friend bool operator==(const TileRect&, const TileRect&) = default;
};

// The blocks a source is coded in, which split lines may keep to; 0 x 0 when it has none. Their
// boundaries lie at `x` and `y` plus multiples of their size.
struct BlockSize {
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    friend bool operator==(const BlockSize&, const BlockSize&) = default;
};

// Where a line at `position` goes to lie on a boundary of blocks `block` wide that start at
// `origin`: the nearest one after `previous` and before `end`, or `position` itself when there
// is none.
int snappedLine(int position, int block, int previous, int end, int origin = 0);

struct GridSettings {
    int columns = 3;
    int rows = 4;
    bool equalTiles = false;  // "Equal Output Dimensions": leftover pixels dropped
    bool inverse = false;     // numbers counted down
};

// The grid's tiles of one picture. Tiles run row by row from the top, left to right.
class GridLayout {
public:
    GridLayout(int sourceWidth, int sourceHeight, const GridSettings& settings,
               const Margins& margins);

    std::int64_t usableWidth() const { return m_usableWidth; }
    std::int64_t usableHeight() const { return m_usableHeight; }
    std::int64_t tileWidth() const { return m_tileWidth; }
    std::int64_t tileHeight() const { return m_tileHeight; }
    std::int64_t tileCount() const;

    // Whether every tile of the grid has a width and a height of at least one pixel.
    bool allTilesHaveSize() const;

    // Tile at `row`, `column` (from 0). Only meaningful when all tiles have a size.
    TileRect tile(int row, int column) const;
    // The number written for the n-th tile made (n from 1).
    std::int64_t tileNumber(std::int64_t n) const;

private:
    GridSettings m_settings;
    Margins m_margins;
    std::int64_t m_usableWidth;
    std::int64_t m_usableHeight;
    std::int64_t m_tileWidth;
    std::int64_t m_tileHeight;
};

// Tiles of a fixed size from the top left of the usable area; the last column and row take
// what is left. No tiles when the margins leave no usable area.
class DimensionLayout {
public:
    DimensionLayout(int sourceWidth, int sourceHeight, int tileWidth, int tileHeight,
                    const Margins& margins);

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    // Ceil(W / width) x Ceil(H / height): the padding width of the numbers.
    std::int64_t tileCount() const { return m_tileCount; }
    TileRect tile(int row, int column) const;

private:
    Margins m_margins;
    int m_tileWidth;
    int m_tileHeight;
    std::int64_t m_right;
    std::int64_t m_bottom;
    int m_columns = 0;
    int m_rows = 0;
    std::int64_t m_tileCount = 0;
};

}  // namespace tessellor::split
