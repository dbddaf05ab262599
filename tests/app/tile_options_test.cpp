// The tile options without a window: what a split takes from them, what they remember from one
// start to the next, and when they ask the readouts to be redrawn.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <filesystem>
#include <string>

#include "app/tile_options.h"
#include "platform/settings_store.h"

namespace {

using tessellor::app::TileOptions;
namespace split = tessellor::split;
namespace platform = tessellor::platform;

class TileOptionsTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;

    std::filesystem::path folder() const { return m_dir.path().toStdString(); }
    platform::SettingsStore store() const { return platform::SettingsStore(folder(), "Test"); }

    void save(const TileOptions& options) {
        store().update([&](platform::SettingsValues& values) { options.save(values); });
    }
};

void setEveryOption(TileOptions& options) {
    options.setOverlap(12, true);
    ASSERT_EQ(options.setNamePattern("{base}_{row}_{col}"), "");
    options.setEdges(split::EdgeTiles::drop);
    options.setExisting(split::ExistingTiles::skip);
    options.setWriteManifest(true);
    options.setTileShape({3, 4});
    options.setCropToShape(true);
}

TEST_F(TileOptionsTest, WhatIsSavedComesBackInANewStart) {
    TileOptions before;
    setEveryOption(before);
    save(before);

    TileOptions after;
    after.load(store());
    EXPECT_EQ(after.overlap(), 12);
    EXPECT_TRUE(after.overlapBothSides());
    EXPECT_EQ(after.namePattern(), "{base}_{row}_{col}");
    EXPECT_EQ(after.edges(), split::EdgeTiles::drop);
    EXPECT_EQ(after.existing(), split::ExistingTiles::skip);
    EXPECT_TRUE(after.writeManifest());
    EXPECT_EQ(after.cropShape(), (split::TileShape{3, 4}));
}

TEST_F(TileOptionsTest, UnusableStoredValuesLeaveTheFirstStartOnes) {
    store().update([](platform::SettingsValues& values) {
        for (const auto& [name, text] : {std::pair{"Overlap", "-1"},
                                         {"OverlapBothSides", "yes"},
                                         {"EdgeTiles", "Pad"},
                                         {"NamePattern", "sub/{n}"},
                                         {"ExistingTiles", "overwrite"},
                                         {"WriteManifest", "true"},
                                         {"CropToTileShape", "2"},
                                         {"TileShape", "2:3"}})
            values.setText(name, text);
    });
    TileOptions options;
    options.load(store());
    EXPECT_EQ(options.overlap(), 0);
    EXPECT_FALSE(options.overlapBothSides());
    EXPECT_EQ(options.namePattern(), split::kDefaultNamePattern);
    EXPECT_EQ(options.edges(), split::EdgeTiles::keep);
    EXPECT_EQ(options.existing(), split::ExistingTiles::rename);
    EXPECT_FALSE(options.writeManifest());
    EXPECT_FALSE(options.cropToShape());
    EXPECT_EQ(options.tileShape(), (split::TileShape{1, 1}));

    // Out of range, and past what an int holds.
    for (const char* overlap : {"1000000000", "99999999999", "12px"}) {
        store().update(
            [&](platform::SettingsValues& values) { values.setText("Overlap", overlap); });
        options.load(store());
        EXPECT_EQ(options.overlap(), 0) << overlap;
    }
}

TEST_F(TileOptionsTest, ABadPatternIsRefusedWithItsReasonAndTheOldOneKept) {
    TileOptions options;
    ASSERT_EQ(options.setNamePattern("{base}_{n}"), "");
    const std::string error = options.setNamePattern("{base}");
    EXPECT_NE(error.find("gives every tile the same name"), std::string::npos) << error;
    EXPECT_EQ(options.namePattern(), "{base}_{n}");
}

TEST_F(TileOptionsTest, ReadoutsAreAskedForOnlyWhenTheTilesChange) {
    TileOptions options;
    QSignalSpy changed(&options, &TileOptions::changed);
    QSignalSpy tiles(&options, &TileOptions::tilesChanged);

    options.setTileShape({3, 4});  // not cropped to: the tiles stay as they were
    options.setExisting(split::ExistingTiles::skip);
    options.setWriteManifest(true);
    ASSERT_EQ(options.setNamePattern("{n}"), "");
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(tiles.count(), 0);

    options.setCropToShape(true);
    options.setTileShape({4, 5});
    options.setOverlap(3, false);
    options.setEdges(split::EdgeTiles::pad);
    EXPECT_EQ(tiles.count(), 4);

    // The same value again is no change.
    options.setOverlap(3, false);
    options.setEdges(split::EdgeTiles::pad);
    options.setCropToShape(true);
    EXPECT_EQ(changed.count(), 8);
    EXPECT_EQ(tiles.count(), 4);
}

// The options line of a grid cut with these options and every other choice as at first start.
std::string optionsLine(const TileOptions& options) {
    tessellor::app::PendingCut cut;
    options.fill(cut.choices);
    return cut.optionsLine();
}

TEST_F(TileOptionsTest, ResetGoesBackToTheFirstStartInOneChange) {
    TileOptions options;
    EXPECT_EQ(optionsLine(options), "");
    setEveryOption(options);
    options.setSnapToBlocks(true);
    EXPECT_EQ(optionsLine(options),
              "overlap 12 px both sides \u00B7 edge tiles left out \u00B7 names {base}_{row}_{col} "
              "\u00B7 existing tiles skipped \u00B7 manifest \u00B7 cropped to 3:4 \u00B7 lines on "
              "JPEG blocks");

    QSignalSpy changed(&options, &TileOptions::changed);
    QSignalSpy tiles(&options, &TileOptions::tilesChanged);
    options.reset();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(tiles.count(), 1);
    EXPECT_EQ(optionsLine(options), "");
    EXPECT_EQ(options.tileShape(), (split::TileShape{1, 1}));
    EXPECT_FALSE(options.snapToBlocks());
    options.reset();  // nothing left to change
    EXPECT_EQ(changed.count(), 1);

    // Names alone do not change what a readout counts.
    ASSERT_EQ(options.setNamePattern("{n}"), "");
    options.reset();
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(tiles.count(), 1);
}

}  // namespace
