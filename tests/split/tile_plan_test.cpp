/*
 * Checks the arithmetic of a cut without decoding or writing a picture: planTiles gets a job and a
 * picture size and returns column and row spans, a tile count or an error text. Small builders
 * make the jobs, and tables pair them with expected spans worked out by hand. Overlap, edges,
 * cropping, paper and snapping to blocks are tried alone and together, and some plans are handed
 * on to the engine's own check. The last tests cover the text made from a plan's numbers: tile
 * names from patterns and lines of the manifest.
 */
#include "split/tile_plan.h"

#include <gtest/gtest.h>

#include "split/paper_layout.h"
#include "split/tile_engine.h"
#include "split/tile_manifest.h"
#include "split/tile_name.h"
#include "split/tile_output.h"

namespace tessellor::split {
namespace {

using Spans = std::vector<Span>;

}  // namespace

// The end is one past the last pixel. This stands outside the unnamed namespace because GoogleTest
// looks it up through Span's own namespace, and that lookup does not see into an unnamed one.
void PrintTo(const Span& span, std::ostream* out) {
    *out << "[" << span.start << ", " << span.end << ")";
}

namespace {

// The overlap is added to the tile size, not taken from it: 100 with an overlap of 10 gives spans
// of 110, still starting 100 apart.
SplitJob sized(int width, int height, EdgeTiles edges = EdgeTiles::keep, int overlap = 0,
               bool bothSides = false) {
    SplitJob job;
    job.layout = DimensionSettings{width, height};
    job.edges = edges;
    job.overlap = overlap;
    job.overlapBothSides = bothSides;
    return job;
}

// Without `equal` the remainder is spread over the lines: 100 in 3 is cut at 33 and 66. With it
// each tile has the rounded-down size: 10 in 3 gives tiles of 3 and leaves one pixel over.
SplitJob grid(int columns, int rows, bool equal, int overlap = 0) {
    SplitJob job;
    job.layout = GridSettings{columns, rows, equal, false};
    job.overlap = overlap;
    return job;
}

SplitJob cropped(int columns, int rows, TileShape shape) {
    SplitJob job = grid(columns, rows, true);
    job.cropTo = shape;
    return job;
}

// The settings are sheet width and height in mm, sheets across, dots per inch and glue margin in
// mm. A 0 for sheets across or for the resolution means that the other one decides.
SplitJob paper(PaperSettings settings) {
    SplitJob job;
    job.paper = settings;
    return job;
}

TEST(TilePlanTest, SpansFollowOverlapEdgesShapeAndPaper) {
    // Overlap on both sides, traced: the lines at 100 and 200 give a middle tile from 100 - 10 =
    // 90 to 200 + 10 = 210, while the outer tiles stop at 0 and 250. With pad the last span may
    // pass the picture: 200 + 100 + 10 = 310.
    const struct {
        const char* what;
        SplitJob job;
        int width, height;
        // Cropped grids shrink the cell to the shape and centre the block of tiles. 4000 x 3000 in
        // 3 x 3 has cells of 1333 x 1000; at 3:4 a tile is 750 x 1000, three are 2250 wide, and
        // the first starts at (4000 - 2250) / 2 = 875.
        Spans columns, rows;
        // Dropped tiles are not counted: 250 x 120 in tiles of 100 has 3 x 2 cells, of which two
        // are whole, so this is 2 and not 6.
        std::int64_t numbering;
    } cases[] = {
        {"keep",
         sized(100, 100),
         250,
         120,
         {{0, 100}, {100, 200}, {200, 250}},
         {{0, 100}, {100, 120}},
         6},
        {"overlap",
         sized(100, 100, EdgeTiles::keep, 10),
         250,
         120,
         {{0, 110}, {100, 210}, {200, 250}},
         {{0, 110}, {100, 120}},
         6},
        {"overlap both sides",
         sized(100, 100, EdgeTiles::keep, 10, true),
         250,
         120,
         {{0, 110}, {90, 210}, {190, 250}},
         {{0, 110}, {90, 120}},
         6},
        {"pad",
         sized(100, 100, EdgeTiles::pad),
         250,
         120,
         {{0, 100}, {100, 200}, {200, 300}},
         {{0, 100}, {100, 200}},
         6},
        {"pad and overlap",
         sized(100, 100, EdgeTiles::pad, 10),
         250,
         120,
         {{0, 110}, {100, 210}, {200, 310}},
         {{0, 110}, {100, 210}},
         6},
        {"drop", sized(100, 100, EdgeTiles::drop), 250, 120, {{0, 100}, {100, 200}}, {{0, 100}}, 2},
        {"drop and overlap",
         sized(100, 100, EdgeTiles::drop, 10),
         250,
         120,
         {{0, 110}, {100, 210}},
         {{0, 110}},
         2},
        {"drop all", sized(100, 100, EdgeTiles::drop), 80, 60, {}, {}, 0},
        {"exact multiple: pad changes nothing",
         sized(50, 60, EdgeTiles::pad),
         100,
         120,
         {{0, 50}, {50, 100}},
         {{0, 60}, {60, 120}},
         4},
        // Overlap wider than a tile reaches past the next one.
        {"overlap past a neighbour",
         sized(10, 10, EdgeTiles::keep, 15),
         25,
         10,
         {{0, 25}, {10, 25}, {20, 25}},
         {{0, 10}},
         3},
        {"grid overlap",
         grid(3, 2, false, 4),
         100,
         80,
         {{0, 37}, {33, 70}, {66, 100}},
         {{0, 44}, {40, 80}},
         6},
        // Equal tiles leave a leftover that belongs to no tile, overlap or not.
        {"equal grid overlap", grid(3, 1, true, 2), 10, 5, {{0, 5}, {3, 8}, {6, 9}}, {{0, 5}}, 3},
        {"square crop",
         cropped(3, 3, {1, 1}),
         4000,
         3000,
         {{500, 1500}, {1500, 2500}, {2500, 3500}},
         {{0, 1000}, {1000, 2000}, {2000, 3000}},
         9},
        {"portrait crop",
         cropped(3, 3, {3, 4}),
         4000,
         3000,
         {{875, 1625}, {1625, 2375}, {2375, 3125}},
         {{0, 1000}, {1000, 2000}, {2000, 3000}},
         9},
        {"4:5 crop of a square",
         cropped(3, 1, {4, 5}),
         1080,
         1080,
         {{0, 360}, {360, 720}, {720, 1080}},
         {{315, 765}},
         3},
        // 3 sheets across: 1000 px of picture and 24 of glue on each A4 sheet would print at
        // 123.9 dpi; at 124, 1001 px and 24 of glue.
        {"A4 across",
         paper({210, 297, 3, 0, 5}),
         3000,
         2000,
         {{0, 1025}, {1001, 2026}, {2002, 3027}},
         {{0, 1450}, {1426, 2876}},
         6},
        {"A4 landscape at 300 dpi",
         paper({297, 210, 0, 300, 0}),
         5000,
         3000,
         {{0, 3508}, {3508, 7016}},
         {{0, 2480}, {2480, 4960}},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TilePlan plan = planTiles(c.job, "pic.png", c.width, c.height);
        // The spans are worth comparing only if the plan has no error.
        ASSERT_EQ(plan.error, "");
        EXPECT_EQ(plan.columnSpans, c.columns);
        EXPECT_EQ(plan.rowSpans, c.rows);
        EXPECT_EQ(plan.count, static_cast<std::int64_t>(c.columns.size() * c.rows.size()));
        EXPECT_EQ(plan.numbering, c.numbering);
    }
}

TEST(TilePlanTest, SnappedLinesKeepToTheSourcesBlocks) {
    const auto snapped = [](SplitJob job) {
        job.snapToBlocks = true;
        return job;
    };
    SplitJob margined = snapped(grid(2, 1, false));
    // 5 pixels on the left, so the area runs from 5 to 45 with its middle line at 25. On blocks of
    // 8 the edge goes inwards to 8 and the line to 24; with blocks counted from 3 they go to 11
    // and 27.
    margined.margins = {0, 0, 5, 0};
    const struct {
        const char* what;
        SplitJob job;
        // Block width and height, then the offset of the block lines. For 16 from 9 the lines are
        // 9, 25, 41, 57, 73: a cut at 33 is half way and goes down to 25, one at 66 goes to 73.
        BlockSize blocks;
        int width, height;
        // In the narrow case the cuts are at 10, 20 and 30. 10 goes to 16 and 30 to 32; 20 is
        // nearest to 16, which is taken, and its other boundary, 32, lies past the next cut, so it
        // stays.
        Spans columns, rows;
    } cases[] = {
        // 6000 / 3 = 2000 is on the 16 grid; of the rows' lines 2000 stays, 1000 and 3000 lie
        // half way between two boundaries and go to the lower.
        {"grid",
         snapped(grid(3, 4, false)),
         {16, 16},
         6000,
         4000,
         {{0, 2000}, {2000, 4000}, {4000, 6000}},
         {{0, 992}, {992, 2000}, {2000, 2992}, {2992, 4000}}},
        {"not asked",
         grid(3, 4, false),
         {16, 16},
         6000,
         4000,
         {{0, 2000}, {2000, 4000}, {4000, 6000}},
         {{0, 1000}, {1000, 2000}, {2000, 3000}, {3000, 4000}}},
        {"no blocks",
         snapped(grid(3, 1, false)),
         {},
         100,
         10,
         {{0, 33}, {33, 66}, {66, 100}},
         {{0, 10}}},
        {"sized, last one takes the rest",
         snapped(sized(500, 500)),
         {16, 8},
         1200,
         700,
         {{0, 496}, {496, 992}, {992, 1200}},
         {{0, 496}, {496, 700}}},
        {"ties go down", snapped(grid(2, 1, false)), {8, 8}, 24, 8, {{0, 8}, {8, 24}}, {{0, 8}}},
        // A line that would meet its neighbour takes the other boundary, or stays.
        {"narrow tiles",
         snapped(grid(4, 1, false)),
         {16, 16},
         40,
         16,
         {{0, 16}, {16, 20}, {20, 32}, {32, 40}},
         {{0, 16}}},
        // A margin's edge moves inwards, never into the margin.
        {"margin", margined, {8, 8}, 45, 8, {{8, 24}, {24, 45}}, {{0, 8}}},
        // Blocks of a source turned upright may start past the picture's edge: lines go to
        // 9 + 16k, and the picture's own edge stays.
        {"blocks from 9",
         snapped(grid(3, 2, false)),
         {16, 16, 9, 6},
         100,
         70,
         {{0, 25}, {25, 73}, {73, 100}},
         {{0, 38}, {38, 70}}},
        {"margin, blocks from 3", margined, {8, 8, 3, 0}, 45, 8, {{11, 27}, {27, 45}}, {{0, 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TilePlan plan = planTiles(c.job, "a.jpg", c.width, c.height, c.blocks);
        ASSERT_TRUE(plan.error.empty()) << plan.error;
        EXPECT_EQ(plan.columnSpans, c.columns);
        EXPECT_EQ(plan.rowSpans, c.rows);
    }
}

// Combinations whose spans once came out of order or outside the area: each stage keeps them in
// order, and the engine takes them.
TEST(TilePlanTest, SpansStayInOrderWhereStagesOnceCrossed) {
    // 15 rows in 7 equal tiles give 2 each and one left over, so the area ends at 14. The second
    // tile, 2 to 4, reaches 11 both ways and is held to 0 and 14; the last, 12 to 14, starts at 1.
    SplitJob equalBoth = grid(6, 7, true, 11);
    equalBoth.overlapBothSides = true;
    SplitJob snappedMargins = grid(1, 3, false, 2);
    snappedMargins.overlapBothSides = true;
    snappedMargins.snapToBlocks = true;
    snappedMargins.margins = {3, 3, 3, 3};
    // The lines are 29, 58 and 87. 29 goes to 32; 58 is nearest to 64, but the picture ends at 60,
    // so it goes down to 48. The padded end at 87 is left alone.
    SplitJob snappedPad = sized(1, 29, EdgeTiles::pad);
    snappedPad.snapToBlocks = true;
    // The area is 3 to 31, with lines at 14 and 25. 14 goes to 16; for 25 the nearer boundary, 32,
    // is past the area and 16 is taken, so it stays.
    SplitJob snappedPadMargins = sized(2, 11, EdgeTiles::pad);
    snappedPadMargins.snapToBlocks = true;
    snappedPadMargins.margins = {3, 4, 0, 0};  // top and bottom
    const struct {
        const char* what;
        SplitJob job;
        int width, height;
        BlockSize blocks;
        Spans rows;
    } cases[] = {
        // The leftover row of equal tiles belongs to no tile: rows above stop where the last
        // one ends, not below the picture's last pixel.
        {"equal rows narrower than the overlap",
         equalBoth,
         93,
         15,
         {},
         {{0, 13}, {0, 14}, {0, 14}, {0, 14}, {0, 14}, {0, 14}, {1, 14}}},
        // The first line moved inwards to a block: no row reaches above it.
        {"snapped margin, overlap both sides",
         snappedMargins,
         37,
         23,
         {8, 8},
         {{8, 11}, {8, 18}, {14, 20}}},
        // A line never moves past the picture into a padded last row.
        {"snapped into the padding", snappedPad, 18, 60, {16, 16}, {{0, 32}, {32, 48}, {48, 87}}},
        {"snapped past the margin",
         snappedPadMargins,
         64,
         35,
         {16, 16},
         {{3, 16}, {16, 25}, {25, 36}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TilePlan plan = planTiles(c.job, "a.jpg", c.width, c.height, c.blocks);
        ASSERT_EQ(plan.error, "");
        EXPECT_EQ(plan.rowSpans, c.rows);
        // Built by hand from the plan, tile by tile in the plan's order, because the engine's
        // check takes rectangles rather than spans.
        TileEngine::Plan tiles;
        tiles.columns = plan.columns;
        tiles.padPixel = {255, 255, 255};
        for (std::int64_t i = 0; i < plan.count; ++i)
            tiles.tiles.push_back(plan.rect(i));
        EXPECT_TRUE(TileEngine::fitsRows(tiles, c.width, c.height));
    }
}

// A tile larger than its format holds, or padded far past the picture, is refused when the tiles
// are planned, before a row is read.
TEST(TilePlanTest, TilesTheirFormatCannotHoldAreRefused) {
    // With a JPEG source the format's limit is reported first. As PNG the same job gets past that
    // and fails on the padding: 999,999,999 - 37 = 999,999,962 pixels.
    SplitJob hugePad = sized(999999999, 1, EdgeTiles::pad);
    SplitJob asPng = hugePad;
    asPng.outputExtension = ".png";
    SplitJob asWebp = grid(1, 1, false);
    // The job's extension goes before the source's: the picture is "a.png", yet the WebP limit
    // applies, passed here by one pixel.
    asWebp.outputExtension = ".webp";
    SplitJob tall = sized(1, 70000, EdgeTiles::pad);
    tall.outputExtension = ".tif";
    const struct {
        SplitJob job;
        const char* source;
        int width, height;
        const char* error;
    } cases[] = {
        {hugePad, "a.jpg", 37, 23,
         "Cannot cut \"a.jpg\" into tiles of 999999999 x 1 pixels: its tiles would be up to "
         "999,999,999 x 1 pixels, and a JPEG tile is at most 65,500 pixels each way."},
        {asPng, "a.jpg", 37, 23,
         "Cannot cut \"a.jpg\" into tiles of 999999999 x 1 pixels: its tiles would be padded "
         "999,999,962 pixels past the picture, and padding reaches at most 65,536 pixels."},
        {asWebp, "a.png", 16384, 10,
         "Cannot cut \"a.png\" into 1 x 1 tiles: its tiles would be up to 16,384 x 10 pixels, and "
         "a WebP tile is at most 16,383 pixels each way."},
        {tall, "a.png", 10, 10,
         "Cannot cut \"a.png\" into tiles of 1 x 70000 pixels: its tiles would be padded 69,990 "
         "pixels past the picture, and padding reaches at most 65,536 pixels."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(planTiles(c.job, c.source, c.width, c.height).error, c.error);

    // Tiles kept inside the picture are as large as it is; padding within the limit is cut.
    EXPECT_EQ(planTiles(sized(999999999, 1), "a.jpg", 37, 23).error, "");
    // Just inside both limits: 65,500 is the largest JPEG side, and the padding is 65,500 - 37 =
    // 65,463 pixels.
    SplitJob justPadded = sized(65500, 1, EdgeTiles::pad);
    EXPECT_EQ(planTiles(justPadded, "a.jpg", 37, 23).error, "");
    // Where the format is not known yet (the window's readout), only the padding counts.
    EXPECT_NE(planTiles(asWebp, "", 20000, 10).error.find("a WebP tile"), std::string::npos);
    // With neither a source name nor an extension there is no format to hold the tiles to, so
    // 100,000 pixels pass.
    SplitJob unknown = grid(1, 1, false);
    EXPECT_EQ(planTiles(unknown, "", 100000, 10).error, "");
}

// A sheet's pixels at its stored resolution, which JPEG and BMP keep as a whole number of dots
// per inch, print at the paper's size.
TEST(TilePlanTest, PosterTilesPrintExactlyOneSheet) {
    const struct {
        PaperSettings paper;
        int width, height;
        // The resolution is rounded up so that the sheets across still hold the picture. 2802
        // pixels on two sheets of 210 mm need 169.4 dpi: at 169 a sheet is 1397 pixels and two
        // hold 2794, too few; at 170 it is 1406, and two hold 2812.
        double dotsPerInch;
    } cases[] = {
        {{210, 297, 3, 0, 5}, 3000, 2000, 124},
        {{210, 297, 2, 0, 0}, 2802, 4000, 170},  // 169.4 dpi, once stored as 169
        {{210, 297, 3, 0, 0}, 6000, 4000, 242},
        {{297, 420, 2, 0, 12}, 4000, 3000, 179},
        {{215.9, 279.4, 4, 0, 8}, 9000, 6000, 275},
        {{297, 210, 0, 300, 0}, 5000, 3000, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " px across " + std::to_string(c.paper.across));
        SplitJob job = paper(c.paper);
        const TilePlan plan = planTiles(job, "", c.width, c.height);
        ASSERT_TRUE(plan.tileResolution);
        EXPECT_EQ(*plan.tileResolution, c.dotsPerInch);
        // The whole sheet, glue and padding included. In the first case 1025 pixels at 124 dpi are
        // 209.96 mm; one pixel less would be 0.25 mm short and fail.
        const TileRect sheet = plan.rect(0);
        EXPECT_NEAR(sheet.width() / c.dotsPerInch * 25.4, c.paper.widthMm, 0.1);
        EXPECT_NEAR(sheet.height() / c.dotsPerInch * 25.4, c.paper.heightMm, 0.1);
        if (c.paper.across > 0) {
            EXPECT_EQ(plan.columns, c.paper.across);
        }
    }
    EXPECT_FALSE(planTiles(sized(100, 100), "", 300, 300).tileResolution);
}

// 8 x 20 in 3 x 3 leaves cells 2 pixels wide, and a 3:4 tile in whole pixels takes at least 3 x 4.
// A glue margin as wide as the sheet leaves no picture on it, and at 0.001 dpi a sheet is less
// than one pixel.
TEST(TilePlanTest, PicturesThatCannotBeCutSayWhy) {
    const struct {
        SplitJob job;
        int width, height;
        const char* error;
    } cases[] = {
        {cropped(3, 3, {3, 4}), 8, 20,
         "Cannot cut \"pic.png\" into 3 x 3 tiles of 3:4: it is too small."},
        {paper({210, 297, 3, 0, 210}), 3000, 2000,
         "Cannot print \"pic.png\": The glue margin must be narrower than the paper."},
        {paper({210, 297, 0, 0.001, 5}), 3000, 2000,
         "Cannot print \"pic.png\": The resolution leaves no pixel of the picture on a sheet."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(planTiles(c.job, "pic.png", c.width, c.height).error, c.error);
}

// Names match whatever the case of their letters, and an unknown name gives a result that tests as
// false.
TEST(TilePlanTest, PaperSizesByName) {
    EXPECT_EQ(paperSizeNamed("a4")->heightMm, 297);
    EXPECT_EQ(paperSizeNamed("LETTER")->widthMm, 215.9);
    EXPECT_EQ(paperSizeNamed("Legal")->heightMm, 355.6);
    EXPECT_EQ(paperSizeNamed("A3")->widthMm, 297);
    EXPECT_FALSE(paperSizeNamed("A5"));
}

// Number, row and column are each padded to the digits of their own total: 7 of 120 is "007", 3 of
// 12 is "03", 5 of 9 is "5". x and y are not padded. The extension is added at the end unless the
// pattern places it with {ext}, which leaves out the dot.
TEST(TileNameTest, PatternsNameTiles) {
    TileNameFields fields;
    fields.base = "scan";
    fields.extension = ".png";
    fields.number = 7;
    fields.numbering = 120;
    fields.row = 3;
    fields.rows = 12;
    fields.column = 5;
    fields.columns = 9;
    fields.x = 2048;
    fields.y = 1024;
    const struct {
        const char* pattern;
        const char* name;
    } cases[] = {
        {"{base}-{n}", "scan-007.png"},    {"{base}_r{row}_c{col}", "scan_r03_c5.png"},
        {"{row}-{col}.{ext}", "03-5.png"}, {"{base}@{x},{y}", "scan@2048,1024.png"},
        {"{ext}-{n}", "png-007"},          {"tile {n} of {base}", "tile 007 of scan.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(namePatternError(c.pattern), "") << c.pattern;
        EXPECT_EQ(expandNamePattern(c.pattern, fields), c.name) << c.pattern;
    }
    fields.extension.clear();
    EXPECT_EQ(expandNamePattern("{base}-{n}", fields), "scan-007");
}

TEST(TileNameTest, TheDefaultPatternNamesAsBefore) {
    for (const bool padded : {true, false}) {
        // The first pair names the type that the other braces take. TileFileName serves as the
        // reference, so the two ways of naming have to change together.
        for (const auto& [number, count] : {std::pair{3, 12}, {10, 10}, {1, 9}, {42, 100}}) {
            TileNameFields fields;
            fields.base = "Holiday.Photo";
            fields.extension = ".jpeg";
            fields.number = number;
            fields.numbering = count;
            fields.padded = padded;
            EXPECT_EQ(inFolder("/out", expandNamePattern(kDefaultNamePattern, fields)),
                      TileFileName("/out", "Holiday.Photo", ".jpeg", number, count, padded));
        }
    }
}

// A pattern has to tell any two tiles apart: "{base}-{row}" would name all tiles of a row alike.
// Each expected text starts at the quote that closes the pattern, and the loop puts the common
// beginning in front.
TEST(TileNameTest, PatternsThatCannotNameTilesSayWhy) {
    const struct {
        const char* pattern;
        const char* error;
    } cases[] = {
        {"{base}",
         "\" gives every tile the same name: it needs {n}, {row} and {col}, or {x} and {y}."},
        {"{base}-{row}",
         "\" gives every tile the same name: it needs {n}, {row} and {col}, or {x} and {y}."},
        {"{name}-{n}",
         "\" holds a brace that is not one of {base}, {n}, {row}, {col}, {x}, {y}, {ext}."},
        {"{n", "\" holds a brace that is not one of {base}, {n}, {row}, {col}, {x}, {y}, {ext}."},
        {"n}", "\" holds a brace that is not one of {base}, {n}, {row}, {col}, {x}, {y}, {ext}."},
        {"sub/{n}", "\" cannot hold \"/\": tiles go into one folder."},
        {"../{n}", "\" cannot hold \"/\": tiles go into one folder."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(namePatternError(c.pattern),
                  std::string("The name pattern \"") + c.pattern + c.error);
    }
}

// A comma, a quote or a line break puts the field in quotes, and a quote inside is doubled. "%s"
// comes out unchanged, so paths must not be used as a format string.
TEST(TileManifestTest, LinesQuoteOnlyWhatCsvNeeds) {
    EXPECT_EQ(manifestLine({"in/a.png", "out/a-1.png", 0, 10, 64, 48, 1, 2}),
              "in/a.png,out/a-1.png,0,10,64,48,1,2\n");
    EXPECT_EQ(manifestLine({"a,b \"c\".png", "out/x\ny.png", 1, 2, 3, 4, 5, 6}),
              "\"a,b \"\"c\"\".png\",\"out/x\ny.png\",1,2,3,4,5,6\n");
    // Bytes that are no UTF-8 stay as they are.
    EXPECT_EQ(manifestLine({"\xff.png", "%s", 0, 0, 1, 1, 1, 1}), "\xff.png,%s,0,0,1,1,1,1\n");
}

}  // namespace
}  // namespace tessellor::split
