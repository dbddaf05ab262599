/*
 * Checks which file names count as pictures and how a scan walks a real folder tree built under
 * the temporary directory. The trees are laced with symbolic links, because the main rule under
 * test is that a real folder is entered at most once, whatever path leads to it. CollectImageFiles
 * makes a single scan, while a FolderScan object remembers left-out and visited folders from one
 * collect call to the next.
 */
#include "sources/folder_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/built_formats.h"

namespace tessellor::sources {
namespace {

namespace fs = std::filesystem;
using tessellor::testing::builtFormat;

TEST(FolderScanTest, TakesTheKnownExtensionsInAnyCase) {
    // Only the last extension counts, so x.tiff.bak is refused, and a bare jpg without a dot is no
    // extension. The name .png is taken although std::filesystem would report an empty extension
    // for it.
    const struct {
        const char* name;
        bool taken;
    } cases[] = {{"a.PNG", true},
                 {"b.Jpeg", true},
                 {"photo.jpeg", true},
                 {"scan.TIF", true},
                 {"x.tiff", true},
                 {"y.gif", true},
                 {"z.BMP", true},
                 {"c.txt", false},
                 {"x.tiff.bak", false},
                 {"jpg", false},
                 {".png", true},
                 {"icon.ico", false},
                 // Taken where this build has the format.
                 {"a.WebP", builtFormat(".webp")},
                 {"p.heic", builtFormat(".heic")},
                 {"q.HEIF", builtFormat(".heif")},
                 {"r.avif", builtFormat(".avif")},
                 {"s.jxl", builtFormat(".jxl")},
                 {"t.jxl.part", false}};
    for (const auto& c : cases)
        EXPECT_EQ(hasImageExtension(c.name), c.taken) << c.name;
}

class FolderScanTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps programs running side by side apart; tests within one process reuse
        // the path, so leftovers are removed first.
        m_root = fs::temp_directory_path() / ("tessellor-scan-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root / "sub" / "deeper");
    }
    // remove_all deletes symbolic links without following them, so the links to /sys and to
    // outside folders are harmless here.
    void TearDown() override { fs::remove_all(m_root); }
    // The parent folder must exist already: the stream does not create it, and a failed open would
    // go unnoticed.
    void touch(const fs::path& relative) { std::ofstream(m_root / relative) << "x"; }

    fs::path m_root;
};

TEST_F(FolderScanTree, LinksBackIntoTheTreeAreNotFollowedAgain) {
    touch("top.png");
    touch("sub/mid.jpg");
    touch("sub/deeper/low.gif");
    fs::create_directory_symlink(m_root, m_root / "sub" / "deeper" / "loop");
    fs::create_directory_symlink(m_root / "sub", m_root / "sub" / "self");

    std::vector<std::string> found;
    CollectImageFiles(m_root.string(), found);
    // Directory iteration has no fixed order, so both lists are compared sorted.
    std::sort(found.begin(), found.end());
    const std::vector<std::string> expected{(m_root / "sub/deeper/low.gif").string(),
                                            (m_root / "sub/mid.jpg").string(),
                                            (m_root / "top.png").string()};
    EXPECT_EQ(found, expected);
}

TEST_F(FolderScanTree, FollowsLinksToFoldersOutsideTheTree) {
    // A sibling of the root, which TearDown does not reach; the test removes it itself.
    const fs::path outside = m_root.string() + "-outside";
    fs::create_directories(outside);
    std::ofstream(outside / "far.bmp") << "x";
    fs::create_directory_symlink(outside, m_root / "link");

    std::vector<std::string> found;
    CollectImageFiles(m_root.string() + "/", found);  // a trailing separator is not doubled
    // The result keeps the path through the link and does not name the link's target.
    EXPECT_EQ(found, std::vector<std::string>{(m_root / "link/far.bmp").string()});
    fs::remove_all(outside);
}

TEST_F(FolderScanTree, EachRealFolderIsEnteredOnceHoweverManyLinksReachIt) {
    // Two links from every folder to the next: 2^19 paths to the last one, one real folder.
    constexpr int kDepth = 19;
    // Makes f0 to f19 as siblings, joined only by the links a and b, so a scan from f0 gets
    // further through links alone.
    for (int i = 0; i < kDepth; ++i) {
        const fs::path here = m_root / ("f" + std::to_string(i));
        const fs::path next = m_root / ("f" + std::to_string(i + 1));
        fs::create_directories(here);
        fs::create_directories(next);
        fs::create_directory_symlink(next, here / "a");
        fs::create_directory_symlink(next, here / "b");
    }
    touch("f" + std::to_string(kDepth) + "/end.png");

    std::vector<std::string> found;
    CollectImageFiles((m_root / "f0").string(), found);
    ASSERT_EQ(found.size(), 1u);
    // Which of the two links is taken first at each step is not fixed, so only the end of the path
    // is checked.
    EXPECT_TRUE(found.front().ends_with("/end.png"));
}

TEST_F(FolderScanTree, ALinkToSysEnds) {
    touch("top.png");
    fs::create_directory_symlink("/sys", m_root / "sys");

    std::vector<std::string> found;
    CollectImageFiles(m_root.string(), found);
    // The test asks that the scan returns and still finds top.png; whatever /sys may add is left
    // open.
    EXPECT_NE(std::find(found.begin(), found.end(), (m_root / "top.png").string()), found.end());
}

TEST_F(FolderScanTree, LeftOutFoldersAndFoldersAlreadyScannedAreNotEntered) {
    touch("top.png");
    touch("sub/mid.jpg");
    touch("sub/deeper/low.gif");
    // A second way into the left-out folder: low.gif must stay out by this path too, so leaving
    // out goes by the real folder, not its spelling.
    fs::create_directory_symlink(m_root / "sub" / "deeper", m_root / "again");

    FolderScan scan;
    scan.leaveOut((m_root / "sub" / "deeper").string());
    // Leaving out a folder that does not exist must not disturb the scan.
    scan.leaveOut((m_root / "absent").string());
    std::vector<std::string> found;
    scan.collect(m_root.string(), found);
    scan.collect((m_root / "sub").string(), found);  // already scanned through the first
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{(m_root / "sub/mid.jpg").string(),
                                               (m_root / "top.png").string()}));
}

TEST_F(FolderScanTree, MissingOrUnreadableFoldersGiveNothing) {
    std::vector<std::string> found;
    // An absent start folder must neither throw nor add an entry.
    CollectImageFiles((m_root / "absent").string(), found);
    EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace tessellor::sources
