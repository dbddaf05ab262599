// The description of the cut the window would make, without a window: what its readouts, options
// line, shading, social hint, question and run say for each page and choice.

#include "app/pending_cut.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using tessellor::app::CutPage;
using tessellor::app::CutRow;
using tessellor::app::PendingCut;
using tessellor::app::SocialPreset;
namespace split = tessellor::split;

// Stands between the parts of an options line. It is a plain pointer, so an expected text that
// joins it has to start from a std::string for + to concatenate.
constexpr const char* kDot = " \u00B7 ";

// A preset three columns wide. The closing true goes with a hint that names a first and a last
// tile to post; the Twitter case passes false and expects its tiles to be posted together.
SocialPreset instagram(int rows, split::TileShape shape = {1, 1}) {
    return {"Instagram", 3, rows, shape, true};
}

// A cut of a listed `width` x `height` picture with the grid of a first start.
PendingCut cutOf(int width, int height) {
    // Everything but the row keeps its default, so a case states only what it changes. The size is
    // given here, so no picture has to exist on disk.
    PendingCut cut;
    cut.row = CutRow{"/in/photo.png", tessellor::codecs::PictureSize{width, height}};
    return cut;
}

// One row of the table: a change to a fresh cut, the page it is seen on, and the three answers
// that must agree for it.
struct Case {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores, or GoogleTest refuses the suite.
    const char* name;
    std::function<void(PendingCut&)> set;
    CutPage page;
    std::string readout;
    std::string optionsLine;
    bool shaded;  // the preview darkens what the crop cuts off
};

class PendingCutPages : public ::testing::TestWithParam<Case> {};

// One picture of 1000 x 750 px; the readout is the page's own, the options line and the shading
// are those of the page shown.
TEST_P(PendingCutPages, ReadoutOptionsLineAndShadingAgree) {
    const Case& c = GetParam();
    PendingCut cut = cutOf(1000, 750);
    // The options line and the shading take their page from this field, while the readout is told
    // its page as an argument. Both must be the case's page for the three to be comparable.
    cut.page = c.page;
    // Runs after the page is set and before anything is read, so a case can override any default
    // of the cut.
    c.set(cut);
    EXPECT_EQ(cut.readout(c.page), c.readout);
    EXPECT_EQ(cut.optionsLine(), c.optionsLine);
    const std::optional<split::TileRect> shading = cut.shading(1000, 750);
    EXPECT_EQ(shading.has_value(), c.shaded);
    // The shading keeps the area whose tiles have the shape the line names.
    if (shading) {
        const split::TileShape shape = cut.choices.tileShape;
        // Cross-multiplied, so the shape's ratio needs no division: a 186 x 248 tile at 3:4 gives
        // 186 * 4 = 744 and 248 * 3 = 744. The tolerance of shape.width equals one pixel of tile
        // height, which leaves room for rounding.
        EXPECT_NEAR(double(shading->width()) / cut.grid.columns * shape.height,
                    double(shading->height()) / cut.grid.rows * shape.width, shape.width);
    }
}

const auto nothing = [](PendingCut&) {};
const auto hiddenMargin = [](PendingCut& cut) { cut.margins.left = 40; };
// The tile shape is left at its default, which the expected "cropped to 1:1" relies on. In 1000 x
// 750 px the height decides: 750 / 3 = 250, so the tiles are 250 px squares.
const auto cropSquare = [](PendingCut& cut) {
    cut.grid = {3, 3, true, false};
    cut.choices.cropToShape = true;
};
// A full row is 250 px high, which would need a width of 187.5 px at 3:4. The expected tile is 186
// x 248, exactly 62 times the shape.
const auto cropPortrait = [](PendingCut& cut) {
    cut.grid = {3, 3, true, false};
    cut.choices.cropToShape = true;
    cut.choices.tileShape = {3, 4};
};

// The first case shows the default grid of 3 columns and 4 rows. 1000 / 3 gives 333 and leaves 334
// for the last column; 750 / 4 = 187.5 is rounded to 188, and three such rows leave 186 for the
// last.
INSTANTIATE_TEST_SUITE_P(
    Cases, PendingCutPages,
    ::testing::Values(
        Case{"first_start", nothing, CutPage::grid,
             "12 tiles of 333 x 188 px, last column 334 px wide, last row 186 px high", "", false},
        // Margins cut whether their group shows or not; the line says why the tiles are smaller.
        Case{"hidden_margin_grid",
             [](PendingCut& cut) {
                 // 1000 - 40 leaves 960 px, so three columns of 320 come out even and the readout
                 // names no odd last column.
                 cut.margins.left = 40;
                 cut.grid = {3, 3, false, false};
             },
             CutPage::grid, "9 tiles of 320 x 250 px", "margins 40, 0, 0, 0", false},
        Case{"hidden_margin_dimensions", hiddenMargin, CutPage::dimensions,
             "80 tiles of 100 x 100 px, last column 60 px wide, last row 50 px high",
             "margins 40, 0, 0, 0", false},
        Case{"every_margin",
             [](PendingCut& cut) {
                 // The fields run top, bottom, left, right, but the line prints left, right, top,
                 // bottom, hence "3, 4, 1, 2". The area left is 993 x 747 px, so the last column
                 // is 93 px wide and the last row 47 px high.
                 cut.margins = {1, 2, 3, 4};
             },
             CutPage::dimensions,
             "80 tiles of 100 x 100 px, last column 93 px wide, last row 47 px high",
             "margins 3, 4, 1, 2", false},
        Case{"crop_on_grid", cropSquare, CutPage::grid, "9 tiles of 250 x 250 px", "cropped to 1:1",
             true},
        Case{"crop_portrait_on_grid", cropPortrait, CutPage::grid, "9 tiles of 186 x 248 px",
             "cropped to 3:4", true},
        // Only a grid is cropped: the other pages neither say nor shade it.
        Case{"crop_on_dimensions", cropSquare, CutPage::dimensions,
             "80 tiles of 100 x 100 px, last row 50 px high", "", false},
        Case{"crop_on_paper", cropSquare, CutPage::paper,
             "6 tiles of 347 x 491 px, printed at 42 dpi", "", false},
        Case{"format_margins_and_crop",
             [](PendingCut& cut) {
                 cropPortrait(cut);
                 cut.choices.format = "PNG";
                 cut.choices.extension = ".png";
                 // Takes the height down to 740 px, so a row has at most 246 whole pixels. The
                 // tile shrinks from 186 x 248 to 183 x 244, which is 61 times 3:4.
                 cut.margins.top = 10;
                 cut.choices.snapToBlocks = true;
             },
             CutPage::grid, "9 tiles of 183 x 244 px",
             std::string("PNG") + kDot + "margins 0, 0, 10, 0" + kDot + "cropped to 3:4" + kDot +
                 "lines on JPEG blocks",
             true},
        // A chosen quality is named; a PNG source has no blocks that it would re-encode.
        Case{"jpeg_at_a_chosen_quality",
             [](PendingCut& cut) {
                 cut.choices.format = "JPEG";
                 cut.choices.extension = ".jpg";
                 cut.choices.quality = 50;
             },
             CutPage::grid,
             "12 tiles of 333 x 188 px, last column 334 px wide, last row 186 px high",
             std::string("JPEG") + kDot + "quality 50", false},
        Case{"edges_and_overlap_on_the_dimension_page",
             [](PendingCut& cut) {
                 // 750 px hold seven full rows of 100 and a rest of 50. Dropping the rest leaves
                 // 10 x 7 = 70 tiles instead of 80.
                 cut.choices.edges = split::EdgeTiles::drop;
                 // The overlap makes a 100 px tile 105 px wide and high where the picture goes on.
                 // The last column ends at the picture's edge and stays at 100; the last kept row
                 // still has 50 px below it, so it is not named.
                 cut.choices.overlap = 5;
             },
             CutPage::dimensions, "70 tiles of 105 x 105 px, last column 100 px wide",
             std::string("overlap 5 px") + kDot + "edge tiles left out", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PendingCut, NoRowSizeNoReadout) {
    PendingCut cut;
    EXPECT_EQ(cut.readout(CutPage::grid), "");
    // A row whose size is unknown must behave like no row at all: an empty readout and no hint,
    // not a count made from a size of zero.
    cut.row = CutRow{"/in/photo.png", std::nullopt};
    EXPECT_EQ(cut.readout(CutPage::dimensions), "");
    EXPECT_FALSE(cut.socialHint());
}

TEST(PendingCut, TheJobOfEachPageTakesOnlyWhatShapesItsTiles) {
    PendingCut cut;
    // The settings below are given telling values, so a page that passes on a setting it should
    // ignore, or swaps two fields, shows up in the checks.
    cut.grid = {2, 5, true, true};
    cut.dimensions = {64, 32};
    cut.margins = {1, 2, 3, 4};
    cut.choices.overlap = 7;
    cut.choices.overlapBothSides = true;
    cut.choices.edges = split::EdgeTiles::pad;
    cut.choices.cropToShape = true;
    cut.choices.tileShape = {4, 5};
    cut.choices.upright = false;
    cut.choices.numberPadding = false;

    const split::SplitJob grid = cut.job(CutPage::grid);
    // Stops the test if the layout is of another kind, since std::get would then throw.
    ASSERT_TRUE(std::holds_alternative<split::GridSettings>(grid.layout));
    EXPECT_EQ(std::get<split::GridSettings>(grid.layout).rows, 5);
    EXPECT_EQ(grid.cropTo, (split::TileShape{4, 5}));
    // Padding was chosen above, yet the grid job keeps its edge tiles; the same choice does reach
    // the dimension job below.
    EXPECT_EQ(grid.edges, split::EdgeTiles::keep);
    EXPECT_EQ(grid.overlap, 7);
    EXPECT_EQ(grid.margins.right, 4);
    EXPECT_EQ(grid.orient, tessellor::codecs::Orient::AsStored);
    EXPECT_FALSE(grid.numberPadding);

    const split::SplitJob dimensions = cut.job(CutPage::dimensions);
    EXPECT_EQ(std::get<split::DimensionSettings>(dimensions.layout).tileWidth, 64);
    EXPECT_FALSE(dimensions.cropTo);
    EXPECT_EQ(dimensions.edges, split::EdgeTiles::pad);

    // A poster overlaps by its glue alone.
    const split::SplitJob paper = cut.job(CutPage::paper);
    EXPECT_TRUE(paper.paper);
    EXPECT_FALSE(paper.cropTo);
    EXPECT_EQ(paper.overlap, 0);
    EXPECT_FALSE(paper.overlapBothSides);
}

TEST(PendingCut, ARunWritesItsManifestBesideTheTilesNeverOverAFile) {
    const tessellor::testing::TempDir folder;
    // The temporary stream closes at the end of this statement, so tiles.csv is on disk before the
    // run looks for a free name.
    std::ofstream(folder.path() / "tiles.csv") << "a,b\n";
    PendingCut cut;
    cut.choices.writeManifest = true;
    const std::string out = folder.path().string();
    const split::SplitJob run = cut.run(CutPage::grid, {"/in/a.png", "/in/b.png"}, out);
    EXPECT_EQ(run.sources, (std::vector<std::string>{"/in/a.png", "/in/b.png"}));
    EXPECT_EQ(run.folder, out);
    EXPECT_EQ(run.manifestPath, (folder.path() / "tiles (2).csv").string());
    // A run that skips the tiles there continues the manifest that lists them.
    cut.choices.existing = split::ExistingTiles::skip;
    EXPECT_EQ(cut.run(CutPage::grid, {}, out).manifestPath, (folder.path() / "tiles.csv").string());
    cut.choices.writeManifest = false;
    // Skipping is still chosen here; without writeManifest there is no path whatever happens to
    // existing tiles.
    EXPECT_FALSE(cut.run(CutPage::grid, {}, out).manifestPath);
}

// An empty crop text still expects a hint, one that speaks only of the order; an empty order
// expects no hint at all.
struct HintCase {
    const char* name;
    int width;
    int height;
    SocialPreset preset;
    std::function<void(PendingCut&)> set;
    std::string crop;   // what the hint says of the network's crop
    std::string order;  // empty: no hint at all
};

class SocialHints : public ::testing::TestWithParam<HintCase> {};

TEST_P(SocialHints, SayTheNetworksCropAndThePostingOrder) {
    const HintCase& c = GetParam();
    PendingCut cut = cutOf(c.width, c.height);
    cut.preset = c.preset;
    // The grid has to match the preset for a hint to appear. The last value numbers the tiles from
    // the end, which only the Facebook case uses, so its newest post is tile 1 and not tile 9.
    cut.grid = {c.preset.columns, c.preset.rows, true, c.preset.network == "Facebook"};
    // A preset without a shape falls back to 1:1 here, yet must not be said to crop: the Twitter
    // case has 2000 x 500 px tiles and expects no crop text.
    cut.choices.tileShape = c.preset.shape.value_or(split::TileShape{1, 1});
    // Comes last so that a case can move the grid or the page away from the preset just set.
    c.set(cut);
    const auto hint = cut.socialHint();
    if (c.order.empty()) {
        EXPECT_FALSE(hint);
        return;
    }
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->crop, c.crop);
    EXPECT_EQ(hint->order, c.order);
}

// A std::string and not a literal, so the cases can write "..." + kNewestLast.
const std::string kNewestLast = " last: the grid shows the newest post at its top left.";

INSTANTIATE_TEST_SUITE_P(
    Cases, SocialHints,
    ::testing::Values(
        // A phone's 4:3 photo in Instagram's square grid: 1344 x 1008 tiles.
        HintCase{"landscape_in_squares", 4032, 3024, instagram(3), nothing,
                 "Instagram crops tiles of 1344 x 1008 px to 1:1",
                 "Post tile 9 first and tile 1" + kNewestLast},
        HintCase{"cropped_to_squares", 4032, 3024, instagram(3),
                 [](PendingCut& cut) { cut.choices.cropToShape = true; }, "",
                 "Post tile 9 first and tile 1" + kNewestLast},
        HintCase{"portrait_grid_of_a_portrait", 3024, 4032, instagram(3, {3, 4}), nothing, "",
                 "Post tile 9 first and tile 1" + kNewestLast},
        HintCase{"portrait_grid_of_a_landscape", 4032, 3024, instagram(3, {3, 4}), nothing,
                 "Instagram crops tiles of 1344 x 1008 px to 3:4",
                 "Post tile 9 first and tile 1" + kNewestLast},
        // One pixel of rounding is no crop.
        HintCase{"a_row_of_three", 3001, 1000, instagram(1), nothing, "",
                 "Post tile 3 first and tile 1" + kNewestLast},
        HintCase{"six_rows", 3000, 6000, instagram(6), nothing, "",
                 "Post tile 18 first and tile 1" + kNewestLast},
        // Numbered from the last: posted in number order.
        HintCase{"facebook_inverse", 3000, 3000, SocialPreset{"Facebook", 3, 3, {{1, 1}}, true},
                 nothing, "", "Post tile 1 first and tile 9" + kNewestLast},
        HintCase{"twitter_keeps_the_shape", 4000, 1000,
                 SocialPreset{"Twitter", 2, 2, std::nullopt, false}, nothing, "",
                 "Post tiles 1 to 4 together, in that order."},
        // Once the grid is no longer the preset's, or on another page, nothing is said.
        HintCase{"grid_changed", 4032, 3024, instagram(3),
                 [](PendingCut& cut) { cut.grid.rows = 4; }, "", ""},
        HintCase{"dimension_page", 4032, 3024, instagram(3),
                 [](PendingCut& cut) { cut.page = CutPage::dimensions; }, "", ""}),
    [](const ::testing::TestParamInfo<HintCase>& info) { return std::string(info.param.name); });

TEST(PendingCut, TheQuestionCountsOnlyTheTilesThatWillBeWritten) {
    PendingCut cut;
    cut.grid = {3, 4, false, false};
    split::SplitJob job = cut.run(CutPage::grid, {}, "/out");
    // With 3 x 4 tiles each, the two sized pictures plan 24; the row without a size adds none.
    const std::vector<CutRow> rows{{"/in/a.png", tessellor::codecs::PictureSize{600, 800}},
                                   {"/in/unsized.png", std::nullopt},
                                   {"/in/b.JPG", tessellor::codecs::PictureSize{30, 40}}};
    // Three of these are names the run would use: numbers padded to two digits, and .jpg in lower
    // case for b.JPG. The c-01.png belongs to no row and must not be counted.
    const std::set<std::string> there{"/out/a-01.png", "/out/a-12.png", "/out/b-05.jpg",
                                      "/out/c-01.png"};
    const auto taken = [&there](const std::string& path) { return there.count(path) > 0; };

    // Renaming writes every tile, taken names or not.
    tessellor::app::TileCount count = tessellor::app::countTiles(job, rows, taken);
    EXPECT_EQ(count.planned, 24);
    EXPECT_EQ(count.left, 0);
    EXPECT_EQ(tessellor::app::largeRunQuestion(count, "/out"),
              "This will write 24 tiles into /out.\r\rGo on?");

    cut.choices.existing = split::ExistingTiles::skip;
    // The job was built with the earlier choice, so it has to be built again before counting.
    job = cut.run(CutPage::grid, {}, "/out");
    count = tessellor::app::countTiles(job, rows, taken);
    EXPECT_EQ(count.planned, 24);
    EXPECT_EQ(count.left, 3);
    EXPECT_EQ(count.toWrite(), 21);
    EXPECT_EQ(tessellor::app::largeRunQuestion(count, "/out"),
              "This will write 21 tiles into /out; the 3 there already are left as they are."
              "\r\rGo on?");

    // Names follow the pattern and the tile's place, as the run gives them.
    cut.choices.namePattern = "{base}_{x}_{y}";
    cut.choices.numberPadding = false;
    job = cut.run(CutPage::grid, {}, "/out");
    count = tessellor::app::countTiles(
        job, rows, [](const std::string& path) { return path == "/out/a_200_600.png"; });
    EXPECT_EQ(count.left, 1);
}

}  // namespace
