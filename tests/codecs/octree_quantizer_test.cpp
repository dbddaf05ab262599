/*
 * Tests turning a picture into palette indices in three steps: building a palette, finding the
 * entry nearest to a colour, and dithering rows. The results are held against figures worked out
 * here, such as the picture's own set of colours, a full search through the palette, or a count of
 * white pixels. Each test builds its own palette, so none relies on another having run.
 */
#include "codecs/octree_quantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "encoder_test_support.h"

namespace tessellor::codecs {
namespace {

using testing::Pattern;

// Pixels are read as three bytes each, so the view must have no alpha channel. The set drops
// repeats, which leaves one entry for each different colour.
std::set<std::tuple<int, int, int>> coloursOf(RasterView view) {
    std::set<std::tuple<int, int, int>> colours;
    for (int y = 0; y < view.height; ++y) {
        for (int x = 0; x < view.width; ++x) {
            const std::uint8_t* p = view.row(y) + x * 3;
            colours.insert({p[0], p[1], p[2]});
        }
    }
    return colours;
}

TEST(OctreePalette, KeepsTheColoursOfAPictureThatHasFewEnough) {
    const testing::Picture picture = testing::makePicture(64, 64, Pattern::Full256);
    const std::vector<Rgb> palette = octreePalette(picture.tile, 256);
    std::set<std::tuple<int, int, int>> entries;
    for (const Rgb& c : palette) {
        entries.insert({c.r, c.g, c.b});
    }
    // Comparing the sets alone would hide a colour listed twice in the palette, so the sizes are
    // compared first.
    EXPECT_EQ(palette.size(), entries.size());
    EXPECT_EQ(entries, coloursOf(picture.tile));
}

TEST(OctreePalette, ReducesToTheLimitAndKeepsSeparateClustersApart) {
    // Four clusters of 100 close shades each: 400 colours for a limit of 4 entries.
    Raster raster(100, 4);
    const int centres[4][3] = {{20, 20, 20}, {230, 30, 30}, {30, 230, 30}, {30, 30, 230}};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 100; ++x) {
            std::uint8_t* p = raster.pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                // In each row x % 10 shifts all channels and x / 10 lowers red only, so the 100
                // shades differ. With centre 20, x = 90 gives red 11 and x = 9 gives 29, so
                // nothing wraps.
                p[c] = static_cast<std::uint8_t>(centres[y][c] + (x % 10) - (c == 0 ? x / 10 : 0));
            }
        }
    }
    const std::vector<Rgb> palette = octreePalette(raster, 4);
    ASSERT_EQ(palette.size(), 4u);
    for (const auto& centre : centres) {
        int nearest = 1 << 30;
        for (const Rgb& c : palette) {
            const int d = (c.r - centre[0]) * (c.r - centre[0]) +
                          (c.g - centre[1]) * (c.g - centre[1]) +
                          (c.b - centre[2]) * (c.b - centre[2]);
            nearest = std::min(nearest, d);
        }
        // This allows 10 steps of difference in every channel, a squared distance of 300, while
        // the centres lie far further apart than that.
        EXPECT_LE(nearest, 3 * 10 * 10) << centre[0] << "," << centre[1] << "," << centre[2];
    }
    EXPECT_LE(octreePalette(testing::makePicture(200, 200, Pattern::Noise).tile, 256).size(), 256u);
}

TEST(NearestColourFinder, AgreesWithAFullSearch) {
    std::uint32_t state = 99;
    auto random = [&state] {
        // Unsigned arithmetic wraps, and the fixed start value gives the same sequence on every
        // run. The top byte is used as the number, 0 to 255.
        state = state * 1664525u + 1013904223u;
        return static_cast<int>(state >> 24);
    };
    for (int size : {1, 2, 7, 256}) {
        std::vector<Rgb> palette;
        for (int i = 0; i < size; ++i) {
            // Some duplicates, so that ties have to go to the lower index.
            const int v = random();
            // Braced initialisers are evaluated left to right, so green is drawn before blue and
            // the palette is the same everywhere.
            palette.push_back({static_cast<std::uint8_t>(v & 0xF0),
                               static_cast<std::uint8_t>(random()),
                               static_cast<std::uint8_t>(i % 3 == 0 ? 0 : random())});
        }
        NearestColourFinder finder(palette);
        for (int n = 0; n < 20000; ++n) {
            const int r = random();
            const int g = random();
            const int b = random();
            int best = 0;
            int bestDistance = 1 << 30;
            for (int i = 0; i < size; ++i) {
                const Rgb c = palette[i];
                const int d = (c.r - r) * (c.r - r) + (c.g - g) * (c.g - g) + (c.b - b) * (c.b - b);
                // The strict comparison keeps the first of several equally near entries: if 2 and
                // 5 tie, the answer is 2.
                if (d < bestDistance) {
                    best = i;
                    bestDistance = d;
                }
            }
            ASSERT_EQ(finder.find(r, g, b), best)
                << size << " entries, " << r << "," << g << "," << b;
        }
    }
}

TEST(FloydSteinbergDitherer, LeavesPaletteColoursAloneAndMixesTheOthers) {
    const std::vector<Rgb> blackAndWhite = {{0, 0, 0}, {255, 255, 255}};
    const int width = 64;
    const int height = 64;
    std::vector<std::uint8_t> row(width * 3);
    std::vector<std::uint8_t> indices(width);

    std::fill(row.begin(), row.end(), 255);
    FloydSteinbergDitherer white(blackAndWhite, width);
    for (int y = 0; y < 4; ++y) {
        white.mapRow(row.data(), indices.data());
        EXPECT_TRUE(std::all_of(indices.begin(), indices.end(), [](int i) { return i == 1; }));
    }

    // Grey 64 is a quarter of the way to white: about a quarter of the pixels turn white.
    std::fill(row.begin(), row.end(), 64);
    // A new ditherer starts without anything carried over from the white rows.
    FloydSteinbergDitherer grey(blackAndWhite, width);
    int whites = 0;
    for (int y = 0; y < height; ++y) {
        grey.mapRow(row.data(), indices.data());
        whites += static_cast<int>(std::count(indices.begin(), indices.end(), 1));
    }
    // The target is 4096 / 4 = 1024 white pixels, give or take 40.96. The exact share, 64 / 255,
    // would give about 1028, which is well inside.
    EXPECT_NEAR(whites, width * height / 4.0, width * height * 0.01);
}

}  // namespace
}  // namespace tessellor::codecs
