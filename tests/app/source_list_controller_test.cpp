// Filling the source list without a window: what each added path becomes, and what a load that
// passes files over gathers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/source_list_controller.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tessellor::app::ListedPicture;
using tessellor::app::SourceListController;

// Records what the controller asks of the list; the preview of a row can be made to fail.
class RecordingList : public tessellor::app::SourceListSink {
public:
    void appendRow(const ListedPicture& picture) override { rows.push_back(picture); }
    void rowAppended() override {
        ++previews;
        if (failPreviewOf == rows.back().path)
            throw std::runtime_error("Cannot show " + failPreviewOf);
    }
    void loadingFolder(const std::string& folder) override { folders.push_back(folder); }
    void notAFile(const std::string& path) override { missing.push_back(path); }

    std::vector<ListedPicture> rows;
    int previews = 0;
    std::string failPreviewOf;
    std::vector<std::string> folders;
    std::vector<std::string> missing;
};

std::string fixture(const char* name) {
    return std::string(TESSELLOR_FIXTURES "/decode/") + name;
}

class SourceListControllerTest : public ::testing::Test {
protected:
    // A copy of fixture `name` at `relative` under the test's folder.
    std::string place(const char* name, const std::string& relative) {
        const fs::path target = m_dir.path() / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(fixture(name), target);
        return target.string();
    }

    tessellor::testing::TempDir m_dir;
    RecordingList m_list;
    SourceListController m_controller{m_list};
};

TEST_F(SourceListControllerTest, AddedPictureIsListedWithItsStoredSizeAndOrientation) {
    const std::string turned = (m_dir.path() / "turned.tif").string();
    ASSERT_EQ(
        std::system(("convert '" + fixture("png-rgb-8.png") + "' -orient RightTop '" + turned + "'")
                        .c_str()),
        0);
    m_controller.Ekle(turned);
    ASSERT_EQ(m_list.rows.size(), 1u);
    ASSERT_TRUE(m_list.rows[0].size);
    // 7 x 5 as stored; the list turns it when it shows it upright.
    EXPECT_EQ(m_list.rows[0].size->width, 7);
    EXPECT_EQ(m_list.rows[0].size->height, 5);
    EXPECT_EQ(m_list.rows[0].size->orientation, 6);
    EXPECT_EQ(m_list.previews, 1);
}

TEST_F(SourceListControllerTest, UnreadablePictureKeepsItsRowAndItsErrorIsThrown) {
    const std::string text = place("bad/text-named.jpg", "notes.jpg");
    EXPECT_THROW(m_controller.Ekle(text), std::exception);
    ASSERT_EQ(m_list.rows.size(), 1u);
    EXPECT_FALSE(m_list.rows[0].size);
    EXPECT_NE(m_list.rows[0].error.find("Not a JPEG file"), std::string::npos);
    EXPECT_EQ(m_list.previews, 0);  // no preview is tried for it
}

TEST_F(SourceListControllerTest, FolderLoadListsEveryPictureAndGathersThoseItCannotRead) {
    place("png-rgb-8.png", "a/one.png");
    place("bad/text-named.jpg", "a/sub/broken.jpg");
    place("jpeg-baseline.jpg", "a/sub/deeper/two.jpg");
    place("bad/text-named.jpg", "a/readme.txt");  // not a picture's name: never listed
    std::vector<tessellor::sources::SkippedFile> skipped;
    m_controller.KlasorYukle((m_dir.path() / "a").string(), skipped);

    EXPECT_EQ(m_list.folders, std::vector<std::string>{(m_dir.path() / "a").string()});
    ASSERT_EQ(m_list.rows.size(), 3u);
    EXPECT_EQ(m_controller.FolderScanList().size(), 3u);
    for (std::size_t i = 0; i < m_list.rows.size(); ++i)
        EXPECT_EQ(m_list.rows[i].path, m_controller.FolderScanList()[i]);  // in scan order
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(fs::path(skipped[0].path).filename(), "broken.jpg");
    EXPECT_EQ(m_list.previews, 2);  // tried for each readable row
}

TEST_F(SourceListControllerTest, DropGoesOnPastWhatItCannotAdd) {
    const std::string first = place("png-rgb-8.png", "drop/first.png");
    const std::string second = place("jpeg-baseline.jpg", "drop/second.jpg");
    place("png-rgb-8.png", "folder/inner.png");
    const std::string missing = (m_dir.path() / "gone.png").string();
    m_list.failPreviewOf = first;  // its preview fails: the next row tries its own

    const auto skipped =
        m_controller.addDropped({first, missing, (m_dir.path() / "folder").string(), second});

    ASSERT_EQ(m_list.rows.size(), 3u);  // the folder's picture between the two files
    EXPECT_EQ(fs::path(m_list.rows[1].path).filename(), "inner.png");
    EXPECT_EQ(m_list.missing, std::vector<std::string>{missing});
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].path, first);
    EXPECT_EQ(skipped[0].reason, "Cannot show " + first);
    EXPECT_EQ(m_list.previews, 3);
}

TEST(SourceListCountTest, OneImageThenImages) {
    EXPECT_EQ(SourceListController::countText(0), "0 image");
    EXPECT_EQ(SourceListController::countText(1), "1 image");
    EXPECT_EQ(SourceListController::countText(2), "2 images");
}

}  // namespace
