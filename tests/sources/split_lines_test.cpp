#include "sources/split_lines.h"

#include <gtest/gtest.h>

namespace tessellor::sources {
namespace {

using codecs::Raster;

TEST(SplitLinesTest, PositionsAndPenFollowTheTileSize) {
    const struct {
        int width, height, columns, rows;
        bool equal;
        std::vector<int> xs, ys;
        int pen;
    } cases[] = {
        {1000, 800, 3, 4, false, {333, 666}, {200, 400, 600}, 20},
        {1000, 800, 3, 3, true, {333, 666}, {266, 532}, 26},
        {10, 10, 4, 1, false, {2, 4, 6}, {}, 1},   // 2.5 rounds to the even 2
        {14, 10, 4, 1, false, {4, 8, 12}, {}, 1},  // 3.5 rounds to 4
        {50, 50, 1, 10, false, {}, {5, 10, 15, 20, 25, 30, 35, 40, 45}, 1},
        {50, 50, 1, 1, false, {}, {}, 5},
        {50, 50, 0, -3, false, {}, {}, 5},  // values being typed count as 1
    };
    for (const auto& c : cases) {
        const SplitLines lines = splitLinesFor(c.width, c.height, c.columns, c.rows, c.equal);
        EXPECT_EQ(lines.xs, c.xs) << c.width << "x" << c.height << " " << c.columns << "x"
                                  << c.rows;
        EXPECT_EQ(lines.ys, c.ys);
        EXPECT_EQ(lines.penWidth, c.pen);
    }
}

TEST(SplitLinesTest, HugeGridsStayBounded) {
    const SplitLines lines = splitLinesFor(10, 10, 999999999, 999999999, false);
    EXPECT_LE(lines.xs.size(), 1u);  // all on 0, cancelling in pairs
    const SplitLines wide = splitLinesFor(100000, 10, 3, 1, false);
    EXPECT_EQ(wide.xs.size(), 2u);
}

// Row of pixel flags: 'b' blue (white XOR yellow), 'w' white.
std::string rowOf(const Raster& raster, int y) {
    std::string marks;
    for (int x = 0; x < raster.width(); ++x) {
        const auto* p = raster.pixel(x, y);
        marks += (p[0] == 255 && p[1] == 255 && p[2] == 255) ? 'w'
                 : (p[0] == 0 && p[1] == 0 && p[2] == 255)   ? 'b'
                                                             : '?';
    }
    return marks;
}

TEST(SplitLinesTest, ThinLinesStartAtOneAndCrossingsKeepTheirColour) {
    Raster white(6, 4);
    SplitLines lines;
    lines.xs = {2};
    lines.ys = {2};
    lines.penWidth = 1;
    drawSplitLines(white, lines);
    EXPECT_EQ(rowOf(white, 0), "wwwwww");  // the vertical line starts at y = 1
    EXPECT_EQ(rowOf(white, 1), "wwbwww");
    EXPECT_EQ(rowOf(white, 2), "wbwbbb");  // from x = 1; the crossing is inverted twice
    EXPECT_EQ(rowOf(white, 3), "wwbwww");

    drawSplitLines(white, lines);  // XOR: a second draw restores the picture
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(rowOf(white, y), "wwwwww");
}

TEST(SplitLinesTest, WidePenIsACentredBandWithRoundEnds) {
    Raster white(20, 12);
    SplitLines lines;
    lines.xs = {10};
    lines.penWidth = 4;
    drawSplitLines(white, lines);
    EXPECT_EQ(rowOf(white, 6), "wwwwwwwwbbbbwwwwwwww");   // 4 pixels: 8..11
    EXPECT_EQ(rowOf(white, 11), "wwwwwwwwbbbbwwwwwwww");  // the bottom end is clipped
    // Round start cap at (10, 1): narrower above the line's start.
    EXPECT_EQ(rowOf(white, 0), "wwwwwwwwbbbbwwwwwwww");
    lines.penWidth = 5;
    Raster odd(20, 12);
    drawSplitLines(odd, lines);
    EXPECT_EQ(rowOf(odd, 6), "wwwwwwwwbbbbbwwwwwww");  // 5 pixels: 8..12
}

}  // namespace
}  // namespace tessellor::sources
