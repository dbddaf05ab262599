// Runs the installed-to-be batch command as a user would, and checks its files, its output
// and its exit status.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "split_command.h"

namespace {

namespace fs = std::filesystem;

using namespace tessellor::cli::test;

TEST_F(TessellorSplitTest, GridSplitOfAFolderPrintsEveryTileWritten) {
    const Result result =
        run("grid 2x2 --inverse --output " + quoted(path("out")) + " " + quoted(path("in")));
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::vector<std::string> written;
    for (std::string line; std::getline(lines, line);)
        written.push_back(line);
    ASSERT_EQ(written.size(), 8u);
    for (const std::string& file : written)
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_NE(std::find(written.begin(), written.end(), path("out") + "/a-4.png"), written.end());
    EXPECT_NE(std::find(written.begin(), written.end(), path("out") + "/b-1.jpg"), written.end());
    EXPECT_NE(result.err.find("Wrote 8 tiles from 2 pictures"), std::string::npos) << result.err;
}

TEST_F(TessellorSplitTest, SizeSplitWithMarginsAndAnotherFormat) {
    const Result result = run("size 3x3 --margins 1,0,1,0 --format BMP --no-padding --output " +
                              quoted(path("out")) + " " + quoted(path("in/a.png")));
    ASSERT_EQ(result.status, 0) << result.err;
    // 7 x 5 less one column and one row: 6 x 4 in tiles of 3 x 3 gives 2 x 2 tiles.
    EXPECT_EQ(result.out, path("out") + "/a-1.bmp\n" + path("out") + "/a-2.bmp\n" + path("out") +
                              "/a-3.bmp\n" + path("out") + "/a-4.bmp\n");
}

TEST_F(TessellorSplitTest, AFailedRunKeepsEarlierTilesAndSaysWhy) {
    std::ofstream(m_dir / "broken.png") << "\x89PNG\r\n\x1a\nbroken";
    const Result result = run("grid 1x1 --output " + quoted(path("out")) + " " +
                              quoted(path("in/a.png")) + " " + quoted(path("broken.png")));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, path("out") + "/a-1.png\n");
    EXPECT_NE(result.err.find("broken.png"), std::string::npos) << result.err;

    const Result missing =
        run("grid 1x1 --output " + quoted(path("out2")) + " " + quoted(path("nothing.png")));
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Not a valid file: " + path("nothing.png")), std::string::npos);
    EXPECT_FALSE(fs::exists(m_dir / "out2"));
}

TEST_F(TessellorSplitTest, InfoListsSizesInFolderOrderAndNamesUnreadablePictures) {
    std::ofstream(m_dir / "in" / "sub" / "broken.png") << "\x89PNG\r\n\x1a\nbroken";
    const Result result = run("info " + quoted(path("in")) + " " + quoted(path("nothing.png")) +
                              " " + quoted(path("in/a.png")));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, path("in/a.png") + "\t7\t5\n" + path("in/sub/b.JPG") + "\t16\t16\n" +
                              path("in/a.png") + "\t7\t5\n");
    EXPECT_NE(result.err.find(path("in/sub/broken.png")), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Not a valid file: " + path("nothing.png")), std::string::npos)
        << result.err;

    const Result good = run("info " + quoted(path("in/a.png")));
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.err, "");
}

TEST_F(TessellorSplitTest, UsageErrorsExitWithTwo) {
    for (const std::string arguments :
         {"", "grid", "grid 3 --output o x", "grid 0x4 --output o x", "mosaic 3x4 --output o x",
          "grid 3x4 x", "grid 3x4 --output o", "size 3x4 --equal --output o x",
          "grid 3x4 --format ico --output o x", "grid 3x4 --margins 1,2,3 --output o x",
          "grid 3x4 --colour --output o x", "info", "info --fast x"}) {
        const Result result = run(arguments);
        EXPECT_EQ(result.status, 2) << arguments;
        EXPECT_NE(result.err.find("Usage:"), std::string::npos) << arguments;
    }
}

TEST_F(TessellorSplitTest, HelpAndVersion) {
    const Result help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("tessellor-split grid COLSxROWS"), std::string::npos);
    const Result version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tessellor-split 1.4.0.0\n");
}

struct BadInput {
    const char* name;      // the file as the list names it
    const char* fixture;   // under decode/bad, or a good picture under decode to cut
    std::size_t keep = 0;  // bytes of a good picture kept; 0 with a bad fixture keeps it whole
    bool half = false;     // keep the first half of the good picture instead
};

void PrintTo(const BadInput& input, std::ostream* out) {
    *out << input.name;
}

class BadInputInAList : public TessellorSplitTest, public ::testing::WithParamInterface<BadInput> {
protected:
    fs::path makeBadFile() {
        const BadInput& input = GetParam();
        const fs::path file = m_dir / input.name;
        const bool good = fs::exists(fs::path(TESSELLOR_FIXTURES) / "decode" / input.fixture);
        const fs::path source =
            fs::path(TESSELLOR_FIXTURES) / "decode" / (good ? "" : "bad") / input.fixture;
        std::ifstream in(source, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        if (good) {
            bytes.resize(input.half ? bytes.size() / 2 : input.keep);
        }
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
};

// The picture before the bad one is cut in full, the run stops at the bad one with its name
// and reason, and the folder holds nothing else. Without sanitizers the command runs under a
// 4 GB address-space limit: a header's claimed size must not be allocated blindly.
TEST_P(BadInputInAList, StopsThereKeepingEarlierTilesAndNoPartialFile) {
    const fs::path bad = makeBadFile();
    std::string prefix = "timeout 120 ";
#if !defined(TESSELLOR_SANITIZE)
    prefix = "ulimit -v 4194304; " + prefix;
#endif
    const Result result =
        run("grid 2x1 --output " + quoted(path("out")) + " " + quoted(path("in/a.png")) + " " +
                quoted(bad.string()) + " " + quoted(path("in/sub/b.JPG")),
            prefix);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, path("out") + "/a-1.png\n" + path("out") + "/a-2.png\n");
    EXPECT_NE(result.err.find("Cannot read picture \"" + bad.string() + "\": "), std::string::npos)
        << result.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(m_dir / "out"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a-1.png", "a-2.png"}));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, BadInputInAList,
    ::testing::Values(
        BadInput{"cut-header.bmp", "bmp-24.bmp", 8},
        BadInput{"cut-half.bmp", "bmp-24.bmp", 0, true},
        BadInput{"cut-rows.bmp", "bmp-cut-rows.bmp"}, BadInput{"huge.bmp", "bmp-huge.bmp"},
        BadInput{"zero.bmp", "bmp-zero-height.bmp"}, BadInput{"empty.bmp", "bmp-empty.bmp"},
        BadInput{"cut-header.jpg", "jpeg-baseline.jpg", 8},
        BadInput{"cut-half.jpg", "jpeg-baseline.jpg", 0, true},
        BadInput{"cut-scan.jpg", "jpeg-cut-scan.jpg"}, BadInput{"huge.jpg", "jpeg-huge.jpg"},
        BadInput{"zero.jpg", "jpeg-zero-height.jpg"}, BadInput{"empty.jpg", "jpeg-empty.jpg"},
        BadInput{"text-named.jpg", "text-named.jpg"},
        BadInput{"cut-header.png", "png-rgb-8.png", 8},
        BadInput{"cut-half.png", "png-rgb-8.png", 0, true},
        BadInput{"flipped.png", "png-bad-crc.png"}, BadInput{"enormous.png", "png-enormous.png"},
        BadInput{"zero.png", "png-zero-width.png"}, BadInput{"empty.png", "png-empty.png"},
        BadInput{"cut-header.gif", "gif-global.gif", 8},
        BadInput{"cut-half.gif", "gif-global.gif", 0, true},
        BadInput{"short.gif", "gif-short-data.gif"}, BadInput{"zero.gif", "gif-zero-screen.gif"},
        BadInput{"empty.gif", "gif-empty.gif"},
        BadInput{"cut-header.tif", "tiff-rgb-strips.tif", 8},
        BadInput{"cut-half.tif", "tiff-rgb-strips.tif", 0, true},
        BadInput{"missing-strip.tif", "tiff-missing-strip.tif"},
        BadInput{"enormous.tif", "tiff-enormous.tif"}, BadInput{"zero.tif", "tiff-zero-width.tif"},
        BadInput{"empty.tif", "tiff-empty.tif"}),
    [](const ::testing::TestParamInfo<BadInput>& info) {
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

// A folder is scanned, whatever its name: one named like a picture gives no picture and no
// error, in the list or inside a scanned folder.
TEST_F(TessellorSplitTest, AFolderNamedLikeAPictureIsNoPicture) {
    fs::create_directories(m_dir / "in" / "folder.png");
    fs::create_directories(m_dir / "alone.jpg");
    const Result result = run("grid 1x1 --output " + quoted(path("out")) + " " +
                              quoted(path("alone.jpg")) + " " + quoted(path("in")));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, path("out") + "/a-1.png\n" + path("out") + "/b-1.jpg\n");
}

// Bytes that process `pid` has written so far into a file of `folder` it holds open; -1 when
// it holds none there.
long long bytesHeldIn(pid_t pid, const fs::path& folder) {
    std::error_code error;
    long long largest = -1;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.parent_path() == folder) {
            struct stat st;
            if (::stat(entry.path().c_str(), &st) == 0)
                largest = std::max<long long>(largest, st.st_size);
        }
    }
    return largest;
}

TEST_F(TessellorSplitTest, ARunKilledPartWayThroughATileLeavesNothingInTheFolder) {
    writeNoiseBmp(m_dir / "noise.bmp", 3000, 3000);
    for (const int signal : {SIGKILL, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path out = m_dir / ("out-" + std::to_string(signal));
        fs::create_directories(out);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(TESSELLOR_SPLIT, TESSELLOR_SPLIT, "grid", "1x1", "--format", "png", "--output",
                    out.c_str(), (m_dir / "noise.bmp").c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait until the tile's file holds a good part of its bytes, then stop the run.
        bool caught = false;
        for (int tries = 0; tries < 3000 && !caught; ++tries) {
            caught = bytesHeldIn(child, fs::canonical(out)) > 256 * 1024;
            if (!caught)
                ::usleep(2000);
        }
        ::kill(child, signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(caught) << "the tile was never seen being written";
        // A kill ends it where it is; SIGINT and SIGTERM stop it at the next band of rows.
        if (signal == SIGKILL)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status;
        EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
    }
}

// Stdout closed by the reader: the run dies of SIGPIPE when it reports the first tile, which is
// then whole; the second never gets a name.
TEST_F(TessellorSplitTest, AClosedOutputPipeLeavesOnlyWholeTiles) {
    writeNoiseBmp(m_dir / "noise.bmp", 600, 300);
    const Result whole =
        run("grid 2x1 --output " + quoted(path("whole")) + " " + quoted(path("noise.bmp")));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const Result cut = run("grid 2x1 --output " + quoted(path("cut")) + " " +
                           quoted(path("noise.bmp")) + " | true");
    for (const auto& entry : fs::directory_iterator(path("cut"))) {
        const fs::path same = path("whole") / entry.path().filename();
        ASSERT_TRUE(fs::exists(same)) << entry.path();
        std::ifstream a(entry.path(), std::ios::binary), b(same, std::ios::binary);
        EXPECT_TRUE(
            std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b)))
            << entry.path() << " is not whole";
    }
}

// `info` lists a picture only when it is whole: a JPEG cut short and a FIFO named like a
// picture each get their reason, the FIFO at once rather than when a writer comes.
TEST_F(TessellorSplitTest, InfoFailsOnACutJpegAndAFifoWithoutWaiting) {
    std::ifstream in(TESSELLOR_FIXTURES "/decode/jpeg-baseline.jpg", std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    bytes.resize(bytes.size() - 16);  // within the scan: the header is whole
    std::ofstream(m_dir / "cut.jpg", std::ios::binary) << bytes;
    ASSERT_EQ(::mkfifo(path("pipe.jpg").c_str(), 0600), 0);

    const Result result = run("info " + quoted(path("cut.jpg")) + " " + quoted(path("pipe.jpg")) +
                                  " " + quoted(path("in/a.png")),
                              "timeout 20 ");
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, path("in/a.png") + "\t7\t5\n");
    EXPECT_NE(
        result.err.find("Cannot read picture \"" + path("cut.jpg") + "\": the file is cut short\n"),
        std::string::npos)
        << result.err;
    EXPECT_NE(
        result.err.find("Cannot read picture \"" + path("pipe.jpg") + "\": Not a regular file\n"),
        std::string::npos)
        << result.err;
}

}  // namespace
