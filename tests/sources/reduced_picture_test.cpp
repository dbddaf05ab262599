#include "sources/reduced_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "base/error.h"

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

TEST(ReducedPictureTest, ShrinkingARasterAveragesTheSameBoxes) {
    Raster picture(10, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x)
            std::memset(picture.pixel(x, y), x + 10 * y, 3);
    const Raster shrunk = shrinkRaster(picture, 4, 1);
    EXPECT_EQ(samples(shrunk, 1), (std::vector<int>{11, 13, 16, 18}));
}

}  // namespace
}  // namespace tessellor::sources
