#include "sources/picture_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/error.h"

namespace tessellor::sources {
namespace {

namespace fs = std::filesystem;

class PictureCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_file = fs::temp_directory_path() / ("tessellor-cache-" + std::to_string(::getpid()));
        write("first");
    }
    void TearDown() override { fs::remove(m_file); }

    void write(const std::string& content) { std::ofstream(m_file) << content; }

    // Decodes by counting: the picture is as wide as the number of decodes so far.
    ReducedPicture& get() {
        return m_cache.get(m_file, [this] {
            ++m_decodes;
            if (!fs::exists(m_file))
                throw base::Error("gone");
            return ReducedPicture{codecs::Raster(1, 1), m_decodes, 1};
        });
    }

    fs::path m_file;
    PictureCache m_cache;
    int m_decodes = 0;
};

TEST_F(PictureCacheTest, DecodesAgainOnlyWhenTheFileChanges) {
    EXPECT_EQ(get().width, 1);
    EXPECT_EQ(get().width, 1);
    EXPECT_EQ(m_decodes, 1);

    write("longer content");  // a new size
    EXPECT_EQ(get().width, 2);

    write("same size twice");
    write("same size again");
    fs::last_write_time(m_file, fs::last_write_time(m_file) + std::chrono::seconds(5));
    EXPECT_EQ(get().width, 3);
    EXPECT_EQ(get().width, 3);
}

TEST_F(PictureCacheTest, AVanishedFileFailsAsWithoutTheCache) {
    get();
    fs::remove(m_file);
    EXPECT_THROW(get(), base::Error);
    EXPECT_THROW(get(), base::Error);
    EXPECT_EQ(m_decodes, 3);
    write("back");
    EXPECT_EQ(get().width, 4);
}

}  // namespace
}  // namespace tessellor::sources
