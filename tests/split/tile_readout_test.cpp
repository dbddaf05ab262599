#include "split/tile_readout.h"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "codecs/codec_table.h"

namespace tessellor::split {
namespace {

TEST(TileReadoutTest, SaysWhatEachLayoutMakesOfAPicture) {
    const struct {
        std::variant<GridSettings, DimensionSettings> layout;
        Margins margins;  // top, bottom, left, right
        int width, height;
        std::int64_t count;
        const char* text;
    } cases[] = {
        {GridSettings{3, 4, false, false}, {}, 6000, 4000, 12, "12 tiles of 2000 x 1000 px"},
        {GridSettings{3, 1, false, false},
         {},
         1000,
         500,
         3,
         "3 tiles of 333 x 500 px, last column 334 px wide"},
        {GridSettings{3, 1, true, false}, {}, 1000, 500, 3, "3 tiles of 333 x 500 px"},
        // Rounding half to even can make the last column the narrower one.
        {GridSettings{2, 2, false, true},
         {},
         7,
         9,
         4,
         "4 tiles of 4 x 4 px, last column 3 px wide, last row 5 px high"},
        {GridSettings{3, 2, false, false},
         {4, 6, 10, 5},
         100,
         80,
         6,
         "6 tiles of 28 x 35 px, last column 29 px wide"},
        {GridSettings{1, 1, false, false}, {}, 80, 60, 1, "1 tile of 80 x 60 px"},
        {GridSettings{999, 4, false, false},
         {},
         10,
         10,
         0,
         "No tiles: 10 x 10 px is too small for 999 x 4"},
        {GridSettings{999, 4, false, false},
         {0, 0, 0, 5},
         10,
         10,
         0,
         "No tiles: 5 x 10 px is too small for 999 x 4"},
        {GridSettings{2, 2, false, false},
         {0, 0, 200, 50},
         250,
         120,
         0,
         "No tiles: the margins leave nothing of 250 x 120 px"},
        {DimensionSettings{500, 500}, {}, 6000, 4000, 96, "96 tiles of 500 x 500 px"},
        {DimensionSettings{500, 500},
         {},
         5620,
         3580,
         96,
         "96 tiles of 500 x 500 px, last column 120 px wide, last row 80 px high"},
        {DimensionSettings{100, 100},
         {5, 0, 10, 20},
         250,
         120,
         6,
         "6 tiles of 100 x 100 px, last column 20 px wide, last row 15 px high"},
        {DimensionSettings{100, 100}, {}, 80, 60, 1, "1 tile of 80 x 60 px"},
        {DimensionSettings{100, 30}, {}, 80, 60, 2, "2 tiles of 80 x 30 px"},
        {DimensionSettings{1, 1}, {}, 2000, 1000, 2000000, "2,000,000 tiles of 1 x 1 px"},
        {DimensionSettings{20, 20},
         {0, 0, 15, 0},
         10,
         10,
         0,
         "No tiles: the margins leave nothing of 10 x 10 px"},
        // What a header may claim: more tiles than a run can number.
        {DimensionSettings{1, 1}, {}, 100000, 100000, 0, "No tiles: too many to write"},
    };
    for (const auto& c : cases) {
        SplitJob job;
        job.layout = c.layout;
        job.margins = c.margins;
        EXPECT_EQ(tileReadout(job, c.width, c.height), c.text) << c.width << " x " << c.height;
        EXPECT_EQ(plannedTileCount(job, c.width, c.height), c.count) << c.text;
    }
    // Tiles larger than their format holds.
    SplitJob wide;
    wide.layout = GridSettings{1, 1, false, false};
    wide.outputExtension = ".jpg";
    EXPECT_EQ(tileReadout(wide, 70000, 10),
              "No tiles: its tiles would be up to 70,000 x 10 pixels, and a JPEG tile is at most "
              "65,500 pixels each way.");
    EXPECT_EQ(plannedTileCount(wide, 70000, 10), 0);
}

TEST(TileReadoutTest, GroupsDigitsInThrees) {
    const struct {
        std::int64_t value;
        const char* text;
    } cases[] = {{0, "0"},
                 {999, "999"},
                 {1000, "1,000"},
                 {16800, "16,800"},
                 {1234567, "1,234,567"},
                 {-1234, "-1,234"},
                 {INT64_MIN, "-9,223,372,036,854,775,808"}};
    for (const auto& c : cases)
        EXPECT_EQ(groupedNumber(c.value), c.text);
}

TEST(TileReadoutTest, SaysWhichTilesAreCutWithoutLoss) {
    const codecs::CutGrid blocks{16, 16, 1};
    SplitJob onGrid;
    onGrid.layout = GridSettings{3, 4, false, false};
    SplitJob offGrid;
    offGrid.layout = GridSettings{3, 3, false, false};
    SplitJob snapped = offGrid;
    snapped.snapToBlocks = true;
    const struct {
        const SplitJob& job;
        std::optional<codecs::CutGrid> grid;
        int width, height;
        const char* text;
    } cases[] = {
        {onGrid, blocks, 4032, 4032, "12 tiles of 1344 x 1008 px, cut without loss"},
        {onGrid, std::nullopt, 4032, 4032, "12 tiles of 1344 x 1008 px"},
        // Columns start at 0, 1000 and 2000; rows at 0, 1000 and 2000: 1000 is off the grid.
        {offGrid, blocks, 3000, 3000, "9 tiles of 1000 x 1000 px; 4 of 9 tiles cut without loss"},
        {snapped, blocks, 3000, 3000,
         "9 tiles of 992 x 992 px, last column 1000 px wide, last row 1000 px high, sizes "
         "varying by up to 16 x 16 px to keep to the source's blocks, cut without loss"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tileReadout(c.job, c.width, c.height, c.grid), c.text);
    EXPECT_EQ(completionMessage("/tmp/out", 12, 0, 0, 12),
              "Process completed!\r\rFile Location: /tmp/out\r\rTiles written: 12\r\r"
              "12 tiles cut without loss");
    EXPECT_EQ(losslessText(4, 12), "4 of 12 tiles cut without loss");
    EXPECT_EQ(losslessText(0, 12), "");
}

TEST(TileReadoutTest, RunTexts) {
    EXPECT_EQ(largeRunQuestion(16800, "/tmp/out"),
              "This will write 16,800 tiles into /tmp/out.\r\rGo on?");
    EXPECT_EQ(completionMessage("/tmp/out", 12, 0),
              "Process completed!\r\rFile Location: /tmp/out\r\rTiles written: 12");
    EXPECT_EQ(completionMessage("/tmp/out", 4092, 1),
              "Process completed!\r\rFile Location: /tmp/out\r\rTiles written: 4,092 "
              "(1 under a \" (k)\" name, as the name was taken)");
}

}  // namespace
// A poster's readout says the resolution its sheets print at, and when their format has no
// place to store it.
TEST(TileReadoutTest, SaysWhenPosterTilesCannotStoreTheirResolution) {
    SplitJob poster;
    poster.paper = PaperSettings{210, 297, 2, 0, 5};
    const std::string sheets = "4 tiles of 107 x 152 px, printed at 13 dpi";
    EXPECT_EQ(tileReadout(poster, 203, 157), sheets);
    poster.outputExtension = ".png";
    EXPECT_EQ(tileReadout(poster, 203, 157), sheets);
    if (codecs::codecForExtension(".webp")) {
        poster.outputExtension = ".webp";
        EXPECT_EQ(tileReadout(poster, 203, 157), sheets + " (WebP tiles do not store it)");
    }
}

}  // namespace tessellor::split
