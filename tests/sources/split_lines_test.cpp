#include "sources/split_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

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

// The line primitive pixel by pixel, each line on its own: a band of `pen` pixels centred on the
// segment with round ends, the start point drawn and the end point not, XOR with yellow.
void referenceSegment(Raster& raster, bool vertical, int across, int from, int to, int pen) {
    const int alongSize = vertical ? raster.height() : raster.width();
    const int acrossSize = vertical ? raster.width() : raster.height();
    const auto flip = [&](int along, int at) {
        std::uint8_t* p = vertical ? raster.pixel(at, along) : raster.pixel(along, at);
        p[0] ^= 0xFF;
        p[1] ^= 0xFF;
    };
    if (pen <= 1) {
        if (across >= 0 && across < acrossSize)
            for (int a = std::max(from, 0); a < std::min(to, alongSize); ++a)
                flip(a, across);
        return;
    }
    const double offset = pen % 2 ? 0.5 : 0.0;
    const double centre = across + offset, start = from + offset, end = to + offset;
    const double radius = pen / 2.0;
    for (int a = 0; a < alongSize; ++a) {
        const double mid = a + 0.5;
        const double beyond = mid < start ? start - mid : mid > end ? mid - end : 0.0;
        if (beyond > radius)
            continue;
        const double half = std::sqrt(radius * radius - beyond * beyond);
        const int first = std::max(0, static_cast<int>(std::ceil(centre - half - 0.5)));
        const int last =
            std::min(acrossSize - 1, static_cast<int>(std::floor(centre + half - 0.5)));
        for (int c = first; c <= last; ++c)
            flip(a, c);
    }
}

// Every pixel as the slow drawing of one line after another leaves it, however many wide bands
// overlap, and with nothing left once drawn twice.
TEST(SplitLinesTest, DrawingMatchesTheLinePrimitiveLineByLine) {
    const struct {
        int width, height, columns, rows;
        bool equal;
    } cases[] = {
        {60, 40, 3, 4, false},  {60, 40, 7, 2, true},   {60, 40, 29, 1, false},  // pen 4
        {41, 97, 13, 1, false}, {41, 97, 40, 3, true},  {10, 10, 4, 4, false},
        {30, 200, 2, 2, false}, {30, 200, 30, 2, true},  // pens of 10, wider than the tiles
        {5, 300, 3, 1, false},  {17, 1, 5, 1, false},   {1, 17, 1, 5, false},
        {9, 9, 20, 20, false},  // tiles of 0 pixels
    };
    for (const auto& c : cases) {
        const SplitLines lines = splitLinesFor(c.width, c.height, c.columns, c.rows, c.equal);
        Raster expected(c.width, c.height);
        for (int x : lines.xs)
            referenceSegment(expected, true, x, 1, c.height, lines.penWidth);
        for (int y : lines.ys)
            referenceSegment(expected, false, y, 1, c.width, lines.penWidth);
        Raster drawn(c.width, c.height);
        drawSplitLines(drawn, lines);
        for (int y = 0; y < c.height; ++y)
            ASSERT_EQ(rowOf(drawn, y), rowOf(expected, y))
                << c.width << "x" << c.height << " " << c.columns << "x" << c.rows << " row " << y;
        drawSplitLines(drawn, lines);
        EXPECT_EQ(rowOf(drawn, c.height / 2), std::string(static_cast<std::size_t>(c.width), 'w'));
    }
}

TEST(SplitLinesTest, BandsOnASmallerCopyKeepThePositionsAndScaleThePen) {
    using Band = LineBands::Band;
    const struct {
        int pictureWidth, pictureHeight, width, height, columns, rows;
        std::vector<Band> columnBands, rowBands;
        int top, left;
    } cases[] = {
        // Its own size: the line primitive's pixels, the thin pen skipping row and column 0.
        {1000,
         800,
         1000,
         800,
         3,
         4,
         {{323, 343}, {656, 676}},
         {{190, 210}, {390, 410}, {590, 610}},
         0,
         0},
        {10, 10, 10, 10, 4, 4, {{2, 3}, {4, 5}, {6, 7}}, {{2, 3}, {4, 5}, {6, 7}}, 1, 1},
        // A quarter: lines at 2000 with a pen of 200, so 1900..2100 becomes 475..525.
        {8000, 4000, 2000, 1000, 4, 2, {{475, 525}, {975, 1025}, {1475, 1525}}, {{475, 525}}, 0, 0},
        // A pen thinner than a pixel of the copy still covers one, from the copy's first row.
        {4000,
         40,
         1000,
         10,
         4,
         4,
         {{250, 251}, {500, 501}, {750, 751}},
         {{2, 3}, {5, 6}, {7, 8}},
         0,
         0},
    };
    for (const auto& c : cases) {
        const SplitLines lines =
            splitLinesFor(c.pictureWidth, c.pictureHeight, c.columns, c.rows, false);
        const LineBands bands = bandsOf(lines, c.pictureWidth, c.pictureHeight, c.width, c.height);
        EXPECT_EQ(bands.columns, c.columnBands) << c.pictureWidth << " to " << c.width;
        EXPECT_EQ(bands.rows, c.rowBands) << c.pictureHeight << " to " << c.height;
        EXPECT_EQ(bands.top, c.top);
        EXPECT_EQ(bands.left, c.left);
    }
}

}  // namespace
}  // namespace tessellor::sources
