#include "sources/reduced_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/error.h"
#ifdef TESSELLOR_WITH_HEIF
#include "support/built_formats.h"
#include "support/phone_heic.h"
#endif
#include "codecs/codec_table.h"
#include "codecs/output_file.h"
#include "codecs/picture_rows.h"
#include "sources/partial_copies.h"
#include "sources/preview_read.h"

namespace tessellor::sources {
namespace {

using codecs::Raster;

// Rows made on demand from a function of (x, y, channel), as a decoder hands them out; it notes
// how many rows each read asks for and can fail at a given row.
class MadeRows : public codecs::PictureRows {
public:
    using Sample = std::function<std::uint8_t(int x, int y, int c)>;
    MadeRows(int width, int height, Sample sample, int failAt = -1)
        : m_width(width), m_height(height), m_sample(std::move(sample)), m_failAt(failAt) {}

    int width() const override { return m_width; }
    int height() const override { return m_height; }
    void read(std::uint8_t* first, std::size_t stride, int count) override {
        mostAtOnce = std::max(mostAtOnce, count);
        for (int i = 0; i < count; ++i, ++m_next) {
            if (m_next == m_failAt || m_next >= m_height)
                throw base::Error("the data ends early");
            std::uint8_t* row = first + static_cast<std::size_t>(i) * stride;
            for (int x = 0; x < m_width; ++x)
                for (int c = 0; c < 3; ++c)
                    row[x * 3 + c] = m_sample(x, m_next, c);
        }
    }
    int rowsRead() const { return m_next; }

    int mostAtOnce = 0;

private:
    int m_width, m_height;
    Sample m_sample;
    int m_failAt;
    int m_next = 0;
};

std::vector<int> samples(const Raster& raster, int channel) {
    std::vector<int> values;
    for (int y = 0; y < raster.height(); ++y)
        for (int x = 0; x < raster.width(); ++x)
            values.push_back(raster.pixel(x, y)[channel]);
    return values;
}

TEST(ReducedPictureTest, EachPixelIsTheRoundedAverageOfItsBox) {
    const struct {
        int width, height, maxSide, reducedWidth, reducedHeight;
        std::vector<int> red;  // of the copy, row by row
    } cases[] = {
        // 2 x 2 boxes of x + 10 y: (0 + 1 + 10 + 11) / 4 = 5.5, rounded up.
        {8, 4, 4, 4, 2, {6, 8, 10, 12, 26, 28, 30, 32}},
        // 10 columns into 4 boxes of 2, 3, 2 and 3 columns; 3 rows become 1 (1.2 rounded).
        {10, 3, 4, 4, 1, {11, 13, 16, 18}},
        // Fits already: kept as it is.
        {3, 2, 4, 3, 2, {0, 1, 2, 10, 11, 12}},
    };
    for (const auto& c : cases) {
        MadeRows rows(c.width, c.height, [](int x, int y, int) { return x + 10 * y; });
        const ReducedPicture reduced = reducePicture(rows, c.maxSide);
        EXPECT_EQ(reduced.width, c.width);
        EXPECT_EQ(reduced.height, c.height);
        ASSERT_EQ(reduced.pixels.width(), c.reducedWidth) << c.width << "x" << c.height;
        ASSERT_EQ(reduced.pixels.height(), c.reducedHeight);
        EXPECT_EQ(samples(reduced.pixels, 0), c.red) << c.width << "x" << c.height;
        EXPECT_EQ(rows.rowsRead(), c.height);
    }
}

TEST(ReducedPictureTest, ReadsOneRowAtATimeAndKeepsTheAspectRatio) {
    // 40000 columns: the copy is 2048 x 10 and only one row of the picture is held at once.
    MadeRows rows(40000, 200, [](int x, int, int c) { return c == 0 ? x % 256 : 200; });
    const ReducedPicture reduced = reducePicture(rows);
    EXPECT_EQ(reduced.pixels.width(), kPreviewSide);
    EXPECT_EQ(reduced.pixels.height(), 10);
    EXPECT_EQ(rows.mostAtOnce, 1);
    EXPECT_EQ(rows.rowsRead(), 200);
    EXPECT_EQ(reduced.pixels.pixel(100, 5)[1], 200);
}

TEST(ReducedPictureTest, TallBoxesDoNotOverflowTheirSums) {
    // Boxes of 1500 rows of 255: far more than a 16-bit column sum holds at once.
    MadeRows rows(1, 3000, [](int, int, int) { return 255; });
    const ReducedPicture reduced = reducePicture(rows, 2);
    ASSERT_EQ(reduced.pixels.height(), 2);
    EXPECT_EQ(samples(reduced.pixels, 2), (std::vector<int>{255, 255}));
}

TEST(ReducedPictureTest, AFailingRowFailsTheWholeReduction) {
    MadeRows rows(
        5000, 100, [](int, int, int) { return 0; }, 70);
    EXPECT_THROW(reducePicture(rows), base::Error);
}

// A slow read hands out its copy as far as it has come: the rows averaged so far, as they will
// be in the copy, and white below.
TEST(ReducedPictureTest, APartialCopyHoldsTheRowsReadSoFarAndWhiteBelow) {
    const MadeRows::Sample sample = [](int x, int y, int c) {
        return static_cast<std::uint8_t>((x + y * 3 + c * 50) % 200);
    };
    PartialCopies::Clock::time_point now{};
    std::vector<ReducedPicture> partials;
    PartialCopies copies([&](ReducedPicture partial) { partials.push_back(std::move(partial)); },
                         [&now] { return now += std::chrono::milliseconds(5); });
    const ReducedPicture copy = reduceOpenedPicture(
        {std::make_unique<MadeRows>(400, 400, sample), 400, 400}, 100, {}, &copies);
    ASSERT_GE(partials.size(), 2u);
    int before = 0;
    for (const ReducedPicture& partial : partials) {
        EXPECT_EQ(partial.width, 400);
        EXPECT_EQ(partial.height, 400);
        ASSERT_EQ(partial.pixels.width(), 100);
        ASSERT_EQ(partial.pixels.height(), 100);
        const auto rowIs = [&](int y, const std::uint8_t* expected) {
            return std::memcmp(partial.pixels.row(y), expected, 300) == 0;
        };
        int read = 0;
        while (read < 100 && rowIs(read, copy.pixels.row(read)))
            ++read;
        const std::vector<std::uint8_t> white(300, 255);
        for (int y = read; y < 100; ++y)
            EXPECT_TRUE(rowIs(y, white.data())) << "row " << y;
        EXPECT_GT(read, before);
        EXPECT_LT(read, 100);
        before = read;
    }
}

TEST(ReducedPictureTest, ShrinkingARasterAveragesTheSameBoxes) {
    Raster picture(10, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x)
            std::memset(picture.pixel(x, y), x + 10 * y, 3);
    const Raster shrunk = shrinkRaster(picture, 4, 1);
    EXPECT_EQ(samples(shrunk, 1), (std::vector<int>{11, 13, 16, 18}));
}

// An empty folder of this test's own.
std::filesystem::path freshFolder(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) /
                                         ("reduced-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// A smooth picture with some detail, written in the format its name gives at quality 95.
std::filesystem::path writePicture(const std::filesystem::path& folder, const std::string& name,
                                   int width, int height) {
    Raster picture(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 150.0));
            p[1] = static_cast<std::uint8_t>(128 + 100 * std::cos(y / 110.0));
            p[2] = static_cast<std::uint8_t>(x * 255 / width);
        }
    }
    const std::filesystem::path path = folder / name;
    const codecs::Codec& codec = codecs::codecForFile(path);
    auto file = codecs::OutputFile::createNew(path.string());
    codecs::EncoderOptions options;
    options.quality = 95;
    const codecs::PictureSpec spec{width, height, codecs::PixelFormat::rgb8(), nullptr};
    codecs::encodeWhole(*codec.startEncoder(spec, *file, options), picture);
    file->commit();
    return path;
}

// The JPEG at `path` with an Exif block stating `orientation` put in front of its data.
void stateOrientation(const std::filesystem::path& path, int orientation) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::uint8_t> exif{0xFF,
                                         0xE1,
                                         0x00,
                                         0x22,
                                         'E',
                                         'x',
                                         'i',
                                         'f',
                                         0,
                                         0,  // APP1 of 34 bytes
                                         'I',
                                         'I',
                                         42,
                                         0,
                                         8,
                                         0,
                                         0,
                                         0,  // little-endian, IFD at 8
                                         1,
                                         0,  // one entry
                                         0x12,
                                         0x01,
                                         3,
                                         0,
                                         1,
                                         0,
                                         0,
                                         0,  // Orientation, SHORT, 1
                                         static_cast<std::uint8_t>(orientation),
                                         0,
                                         0,
                                         0,  // its value
                                         0,
                                         0,
                                         0,
                                         0};  // no next IFD
    bytes.insert(bytes.begin() + 2, exif.begin(), exif.end());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<long>(bytes.size()));
}

// JPEG decodes at a DCT scale that still covers the copy, WebP through its scaler; either way
// the copy has the size and, near enough, the pixels of a whole read brought down.
TEST(ReducedPictureTest, AReducedReadMatchesAWholeReadBroughtDown) {
    const struct {
        const char* name;
        int width, height, maxSide, orientation;
    } cases[] = {
        {"eighth.jpg", 2100, 1400, 256, 1},  // 1/8: 263 x 175
        {"quarter.jpg", 1100, 700, 256, 1},  // 1/4: 275 x 175
        {"half.jpg", 600, 401, 256, 1},      // 1/2: 300 x 201
        {"whole.jpg", 500, 300, 256, 1},     // no scale covers 256
        {"turned.jpg", 2100, 1400, 256, 6},  // read 263 x 175 and turned
        {"mirrored.jpg", 1100, 700, 256, 5}, {"scaled.webp", 1100, 700, 256, 1},
        {"small.webp", 200, 100, 256, 1},  // fits: read whole
    };
    const std::filesystem::path folder = freshFolder("match");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!tessellor::testing::builtFormatOf(c.name))
            continue;
        const std::filesystem::path path = writePicture(folder, c.name, c.width, c.height);
        if (c.orientation != 1)
            stateOrientation(path, c.orientation);
        const ReducedPicture whole = reducePicture(
            *codecs::convertRows(codecs::openPictureRows(path), codecs::PixelFormat::rgb8()),
            c.maxSide);
        const ReducedPicture reduced = readReducedPicture(path, codecs::Orient::Upright, c.maxSide);
        EXPECT_EQ(reduced.width, whole.width);
        EXPECT_EQ(reduced.height, whole.height);
        ASSERT_EQ(reduced.pixels.width(), whole.pixels.width());
        ASSERT_EQ(reduced.pixels.height(), whole.pixels.height());
        long total = 0;
        int most = 0;
        for (int y = 0; y < whole.pixels.height(); ++y) {
            for (int x = 0; x < whole.pixels.width() * 3; ++x) {
                const int difference = std::abs(reduced.pixels.row(y)[x] - whole.pixels.row(y)[x]);
                total += difference;
                most = std::max(most, difference);
            }
        }
        const double mean =
            static_cast<double>(total) / (whole.pixels.width() * whole.pixels.height() * 3);
        EXPECT_LT(mean, 2.0);
        EXPECT_LT(most, 24);
    }
}

TEST(ReducedPictureTest, AReducedReadStopsWhenAsked) {
    const std::filesystem::path path = writePicture(freshFolder("stop"), "stopped.jpg", 1100, 700);
    int asked = 0;
    EXPECT_THROW(readReducedPicture(path, codecs::Orient::Upright, 64,
                                    [&] {
                                        ++asked;
                                        return true;
                                    }),
                 ReadStopped);
    EXPECT_EQ(asked, 1);
}

// A thumbnail is brought to the copy's size, and a file without one gives none.
TEST(ReducedPictureTest, AThumbnailTakesTheSizeOfTheCopy) {
    const codecs::Raster small(4, 2);
    const codecs::Raster large = resizeRaster(small, 16, 8);
    EXPECT_EQ(large.width(), 16);
    EXPECT_EQ(large.height(), 8);
    EXPECT_EQ(large.pixel(15, 7)[0], 255);
    const std::filesystem::path path =
        writePicture(freshFolder("thumbnail"), "no-thumbnail.jpg", 64, 32);
    EXPECT_FALSE(readThumbnailPicture(path).has_value());
}

TEST(ReducedPictureTest, TheCoverSideIsTheLongSideAsShownInTheBox) {
    const struct {
        int width, height, boxWidth, boxHeight, side;
    } cases[] = {
        {2000, 1000, 217, 500, 217},  // as wide as the box
        {1000, 2000, 217, 500, 434},  // as wide as the box, and taller
        {1000, 4000, 217, 500, 500},  // as tall as the box
        {100, 50, 217, 500, 217},     // enlarged
        {0, 50, 217, 500, 0},        {100, 50, 0, 500, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(coverSideFor(c.width, c.height, c.boxWidth, c.boxHeight), c.side)
            << c.width << "x" << c.height << " in " << c.boxWidth << "x" << c.boxHeight;
}

// Where a smaller decode still covers the box and is smaller than the copy's own, it is handed
// out first at the copy's size, near the copy's pixels; the copy returned is readReducedPicture's.
TEST(ReducedPictureTest, APreviewReadHandsOutASharpCopyWhereItIsQuicker) {
    const struct {
        const char* name;
        int width, height, orientation, boxWidth, boxHeight, maxSide;
        int sharpWidth, sharpHeight;  // 0: none
    } cases[] = {
        {"eighth.jpg", 2100, 1400, 1, 200, 200, 1024, 1024, 683},  // read 263 x 175 first
        {"turned.jpg", 2100, 1400, 6, 200, 200, 1024, 683, 1024},  // the same, upright
        {"large-box.jpg", 2100, 1400, 1, 1200, 900, 1024, 0, 0},   // the box needs the copy
        {"reaches.jpg", 2100, 1400, 1, 100, 100, 256, 0, 0},       // 1/8 is the copy's own read
        {"small.jpg", 300, 200, 1, 200, 200, 1024, 0, 0},          // no scale covers the box
        {"scaled.webp", 1100, 700, 1, 100, 100, 256, 256, 163},
        {"plain.png", 1100, 700, 1, 100, 100, 256, 0, 0},  // read whole in any case
    };
    const std::filesystem::path folder = freshFolder("preview-read");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!tessellor::testing::builtFormatOf(c.name))
            continue;
        const std::filesystem::path path = writePicture(folder, c.name, c.width, c.height);
        if (c.orientation != 1)
            stateOrientation(path, c.orientation);
        std::vector<ReducedPicture> sharp;
        EarlyCopies early;
        early.sharp = [&](ReducedPicture picture) { sharp.push_back(std::move(picture)); };
        const ReducedPicture copy = readPreviewPicture(path, codecs::Orient::Upright, c.boxWidth,
                                                       c.boxHeight, early, {}, c.maxSide);
        const ReducedPicture expected =
            readReducedPicture(path, codecs::Orient::Upright, c.maxSide);
        EXPECT_EQ(copy.width, expected.width);
        EXPECT_EQ(copy.height, expected.height);
        ASSERT_EQ(copy.pixels.width(), expected.pixels.width());
        ASSERT_EQ(copy.pixels.height(), expected.pixels.height());
        for (int y = 0; y < copy.pixels.height(); ++y)
            ASSERT_EQ(std::memcmp(copy.pixels.row(y), expected.pixels.row(y),
                                  static_cast<std::size_t>(copy.pixels.width()) * 3),
                      0);
        if (c.sharpWidth == 0) {
            EXPECT_TRUE(sharp.empty());
            continue;
        }
        ASSERT_EQ(sharp.size(), 1u);
        EXPECT_EQ(sharp[0].width, copy.width);
        EXPECT_EQ(sharp[0].height, copy.height);
        ASSERT_EQ(sharp[0].pixels.width(), c.sharpWidth);
        ASSERT_EQ(sharp[0].pixels.height(), c.sharpHeight);
        long total = 0;
        for (int y = 0; y < copy.pixels.height(); ++y)
            for (int x = 0; x < copy.pixels.width() * 3; ++x)
                total += std::abs(sharp[0].pixels.row(y)[x] - copy.pixels.row(y)[x]);
        EXPECT_LT(static_cast<double>(total) / (copy.pixels.width() * copy.pixels.height() * 3),
                  3.0);
    }
}

TEST(ReducedPictureTest, APreviewReadStopsBetweenItsCopies) {
    const std::filesystem::path path =
        writePicture(freshFolder("preview-stop"), "stopped.jpg", 2100, 1400);
    int handed = 0;
    EarlyCopies early;
    early.sharp = [&](ReducedPicture) { ++handed; };
    EXPECT_THROW(readPreviewPicture(path, codecs::Orient::Upright, 200, 200, early,
                                    [&] { return handed > 0; }),
                 ReadStopped);
    EXPECT_EQ(handed, 1);
}

#ifdef TESSELLOR_WITH_HEIF
// A phone's HEIC: stored on its side with a rotation that turns it upright, and a thumbnail.
// The thumbnail comes turned as the picture does, at the size of the copy, with its colours.
TEST(ReducedPictureTest, AHeicThumbnailStandsAsThePictureDoes) {
    // Stored 256 x 128; upright it is 128 x 256.
    const std::filesystem::path path = freshFolder("heic") / "phone.heic";
    ASSERT_TRUE(tessellor::testing::writePhoneHeic(
        path, {.storedWidth = 256, .storedHeight = 128, .thumbnailSide = 64}));

    const std::optional<ReducedPicture> small =
        readThumbnailPicture(path, codecs::Orient::Upright, 64);
    ASSERT_TRUE(small.has_value());
    const ReducedPicture whole = readReducedPicture(path, codecs::Orient::Upright, 64);
    EXPECT_EQ(small->width, 128);
    EXPECT_EQ(small->height, 256);
    ASSERT_EQ(small->pixels.width(), 32);
    ASSERT_EQ(small->pixels.height(), 64);
    ASSERT_EQ(whole.pixels.width(), 32);
    ASSERT_EQ(whole.pixels.height(), 64);
    EXPECT_GT(small->pixels.pixel(16, 8)[0], 150);   // red on top
    EXPECT_GT(small->pixels.pixel(16, 56)[2], 150);  // blue below
    for (const int y : {8, 56}) {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(small->pixels.pixel(16, y)[c], whole.pixels.pixel(16, y)[c], 24);
    }
}
#endif

}  // namespace
}  // namespace tessellor::sources
