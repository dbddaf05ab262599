#include "sources/preview_picture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/error.h"

namespace tessellor::sources {
namespace {

namespace fs = std::filesystem;

class PreviewPictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_file = fs::temp_directory_path() / ("tessellor-preview-" + std::to_string(::getpid()));
        std::ofstream(m_file) << "a picture";
    }
    void TearDown() override { fs::remove(m_file); }

    // An 8000 x 4000 picture whose copy is white at a quarter of its size.
    const ReducedPicture& draw(int columns, int rows, bool equal = false) {
        return m_preview.draw(m_file, columns, rows, equal, [this] {
            ++m_reads;
            if (m_failRead)
                throw base::Error("cannot read");
            return ReducedPicture{codecs::Raster(2000, 1000), 8000, 4000};
        });
    }

    // The lines of that grid alone on a white copy.
    static codecs::Raster alone(int columns, int rows, bool equal = false) {
        codecs::Raster copy(2000, 1000);
        drawBands(copy,
                  bandsOf(splitLinesFor(8000, 4000, columns, rows, equal), 8000, 4000, 2000, 1000));
        return copy;
    }

    static bool same(const codecs::Raster& a, const codecs::Raster& b) {
        for (int y = 0; y < a.height(); ++y)
            if (std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width()) * 3) != 0)
                return false;
        return true;
    }

    fs::path m_file;
    PreviewPicture m_preview;
    int m_reads = 0;
    bool m_failRead = false;
};

TEST_F(PreviewPictureTest, AGridChangeLeavesOnlyTheNewLinesAndReadsNothing) {
    EXPECT_TRUE(same(draw(3, 4).pixels, alone(3, 4)));
    EXPECT_TRUE(same(draw(999, 4).pixels, alone(999, 4)));
    EXPECT_TRUE(same(draw(999, 3, true).pixels, alone(999, 3, true)));
    EXPECT_TRUE(same(draw(1, 1).pixels, codecs::Raster(2000, 1000)));
    EXPECT_EQ(m_reads, 1);
}

TEST_F(PreviewPictureTest, AFileThatChangedOrFailsIsReadAgain) {
    draw(3, 4);
    std::ofstream(m_file) << "another picture";  // a new size
    EXPECT_TRUE(same(draw(2, 2).pixels, alone(2, 2)));
    EXPECT_EQ(m_reads, 2);

    fs::remove(m_file);
    m_failRead = true;
    EXPECT_THROW(draw(2, 2), base::Error);
    std::ofstream(m_file) << "back";
    m_failRead = false;
    EXPECT_TRUE(same(draw(5, 5).pixels, alone(5, 5)));
    EXPECT_EQ(m_reads, 4);
}

}  // namespace
}  // namespace tessellor::sources
