/*
 * Checks the arithmetic that places and numbers tiles, with no picture files involved. GridLayout
 * is given a number of columns and rows and derives the tile size; DimensionLayout is given the
 * tile size and derives the columns and rows. Both first take the margins off the picture, then
 * return rectangles in the picture's own coordinates with exclusive right and bottom edges. The
 * tests walk rows from the top and columns from the left and compare the results with tables
 * worked out by hand.
 */
#include "split/tile_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessellor::split {
namespace {

// Column spans of a one-row grid over a picture `width` wide: {left, right} pairs.
std::vector<std::pair<int, int>> columnSpans(int width, int columns, bool equal) {
    // One row of height 1 and no margins leave the width as the only thing that decides the
    // result.
    const GridLayout layout(width, 1, GridSettings{columns, 1, equal, false}, Margins{});
    std::vector<std::pair<int, int>> spans;
    for (int c = 0; c < columns; ++c)
        spans.emplace_back(layout.tile(0, c).left, layout.tile(0, c).right);
    return spans;
}

// Without equal, a column is width / columns rounded half to even and the last column takes what
// is left: 5 / 2 = 2.5 gives 2 then 3, while 7 / 2 = 3.5 gives 4 then 3. With equal, the quotient
// is rounded down and the rest stays uncut, so 5 in 2 stops at pixel 4.
TEST(GridLayoutTest, ColumnSpansRoundHalfToEvenOrFloor) {
    using Spans = std::vector<std::pair<int, int>>;
    const struct {
        int width, columns;
        bool equal;
        Spans spans;
    } cases[] = {
        {5, 2, false, {{0, 2}, {2, 5}}},
        {5, 2, true, {{0, 2}, {2, 4}}},
        {10, 3, false, {{0, 3}, {3, 6}, {6, 10}}},
        {10, 3, true, {{0, 3}, {3, 6}, {6, 9}}},
        {7, 2, false, {{0, 4}, {4, 7}}},
        {9, 2, false, {{0, 4}, {4, 9}}},
        {11, 2, false, {{0, 6}, {6, 11}}},
        {1000, 3, false, {{0, 333}, {333, 666}, {666, 1000}}},
        {1, 1, false, {{0, 1}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(columnSpans(c.width, c.columns, c.equal), c.spans)
            << c.width << " in " << c.columns << (c.equal ? " equal" : "");
    }
}

TEST(GridLayoutTest, MarginsMoveAndShrinkTheUsableArea) {
    const Margins margins{4, 6, 10, 5};  // top, bottom, left, right
    const std::vector<TileRect> expected{{10, 4, 38, 39},  {38, 4, 66, 39},  {66, 4, 95, 39},
                                         {10, 39, 38, 74}, {38, 39, 66, 74}, {66, 39, 95, 74}};
    for (bool inverse : {false, true}) {
        const GridLayout layout(100, 80, GridSettings{3, 2, false, inverse}, margins);
        // 100 - 10 - 5 across and 80 - 4 - 6 down.
        EXPECT_EQ(layout.usableWidth(), 85);
        EXPECT_EQ(layout.usableHeight(), 70);
        EXPECT_EQ(layout.tileCount(), 6);
        ASSERT_TRUE(layout.allTilesHaveSize());
        std::vector<TileRect> tiles;
        std::vector<std::int64_t> numbers;
        // n counts from 1 in row order, the position that tileNumber() turns into the number
        // shown. With six tiles the inverse of n is 7 - n.
        for (int row = 0, n = 1; row < 2; ++row) {
            for (int column = 0; column < 3; ++column, ++n) {
                tiles.push_back(layout.tile(row, column));
                numbers.push_back(layout.tileNumber(n));
            }
        }
        // The same table serves both passes: inverse numbering may change the numbers but not
        // where the tiles lie.
        EXPECT_EQ(tiles, expected);
        const std::vector<std::int64_t> up{1, 2, 3, 4, 5, 6};
        const std::vector<std::int64_t> down{6, 5, 4, 3, 2, 1};
        EXPECT_EQ(numbers, inverse ? down : up);
    }
}

// A grid fails in two ways: the tile size itself comes to 0, or the tiles before the last use up
// the whole side. With width 6 in 4 columns, three columns of 2 leave 0 for the fourth, whereas
// width 7 in 5 gives four of 1 and a last one of 3.
TEST(GridLayoutTest, TilesWithoutSizeAreFound) {
    const struct {
        int width, height, columns, rows;
        bool equal;
        Margins margins;
        bool sized;
    } cases[] = {
        {10, 10, 3, 4, false, {}, true},
        {10, 10, 10, 10, true, {}, true},
        {10, 10, 11, 1, true, {}, false},            // fewer pixels than columns
        {10, 10, 20, 1, false, {}, false},           // Round(0.5) = 0
        {10, 10, 7, 1, false, {}, true},             // Round(1.43) = 1: six of 1, the last 4
        {10, 10, 1, 1, false, {0, 0, 6, 4}, false},  // margins cover the picture
        {10, 10, 1, 1, false, {0, 0, 5, 5}, false},
        {4, 10, 3, 1, false, {}, true},   // 1, 1, 2
        {5, 10, 4, 1, false, {}, true},   // Round(1.25) = 1: 1, 1, 1, 2
        {7, 10, 5, 1, false, {}, true},   // Round(1.4) = 1
        {6, 10, 4, 1, false, {}, false},  // Round(1.5) = 2: 2, 2, 2 and nothing left
        {10, 6, 1, 4, false, {}, false},  // the same for rows
    };
    for (const auto& c : cases) {
        const GridLayout layout(c.width, c.height, GridSettings{c.columns, c.rows, c.equal, false},
                                c.margins);
        EXPECT_EQ(layout.allTilesHaveSize(), c.sized)
            << c.width << "x" << c.height << " in " << c.columns << "x" << c.rows;
    }
}

// Tiles keep the requested size from the top-left usable corner, and the last column and row are
// cut short by the usable edge. A side of 250 with tiles of 100 gives 100, 100 and 50; a picture
// smaller than one tile gives a single tile of the picture's size.
TEST(DimensionLayoutTest, TilesFromTheTopLeftWithTheRestAtTheEnds) {
    const struct {
        int width, height, tileWidth, tileHeight;
        Margins margins;
        std::int64_t count;
        std::vector<TileRect> tiles;
    } cases[] = {
        {250,
         120,
         100,
         100,
         {},
         6,
         {{0, 0, 100, 100},
          {100, 0, 200, 100},
          {200, 0, 250, 100},
          {0, 100, 100, 120},
          {100, 100, 200, 120},
          {200, 100, 250, 120}}},
        {250,
         120,
         100,
         100,
         {5, 0, 10, 20},
         6,
         {{10, 5, 110, 105},
          {110, 5, 210, 105},
          {210, 5, 230, 105},
          {10, 105, 110, 120},
          {110, 105, 210, 120},
          {210, 105, 230, 120}}},
        {80, 60, 100, 100, {}, 1, {{0, 0, 80, 60}}},
        {10, 10, 5, 5, {0, 0, 10, 0}, 0, {}},  // no usable width: no tiles
        {10, 10, 5, 5, {6, 6, 0, 0}, 0, {}},
    };
    for (const auto& c : cases) {
        const DimensionLayout layout(c.width, c.height, c.tileWidth, c.tileHeight, c.margins);
        std::vector<TileRect> tiles;
        // Without usable width or height the loops must add nothing, which matches the empty
        // tables.
        for (int row = 0; row < layout.rows(); ++row) {
            for (int column = 0; column < layout.columns(); ++column)
                tiles.push_back(layout.tile(row, column));
        }
        EXPECT_EQ(tiles, c.tiles) << c.width << "x" << c.height;
        if (c.count > 0) {
            EXPECT_EQ(layout.tileCount(), c.count);
        }
    }
    // Sides that divide exactly must not gain an empty extra column or row: 3 x 2 tiles, the last
    // one ending at the picture's corner.
    const DimensionLayout full(300, 200, 100, 100, {});
    EXPECT_EQ(full.tileCount(), 6);
    EXPECT_EQ(full.tile(1, 2), (TileRect{200, 100, 300, 200}));
    // Ten columns and, since 750 / 100 is rounded up, eight rows.
    EXPECT_EQ(DimensionLayout(1000, 750, 100, 100, {}).tileCount(), 80);
}

}  // namespace
}  // namespace tessellor::split
