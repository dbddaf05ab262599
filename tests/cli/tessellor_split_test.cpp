// Runs the installed-to-be batch command as a user would, and checks its files, its output
// and its exit status.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class TessellorSplitTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("tessellor-cli-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "in" / "sub");
        fs::copy_file(TESSELLOR_FIXTURES "/decode/png-rgb-8.png", m_dir / "in" / "a.png");
        fs::copy_file(TESSELLOR_FIXTURES "/decode/jpeg-baseline.jpg",
                      m_dir / "in" / "sub" / "b.JPG");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    Result run(const std::string& arguments) {
        const fs::path err = m_dir / "stderr.txt";
        const std::string command =
            quoted(TESSELLOR_SPLIT) + " " + arguments + " 2>" + quoted(err.string());
        Result result;
        FILE* pipe = ::popen(command.c_str(), "r");
        std::array<char, 4096> buffer{};
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
            result.out.append(buffer.data(), n);
        const int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(err);
        result.err.assign(std::istreambuf_iterator<char>(in), {});
        return result;
    }

    std::string path(const std::string& relative) { return (m_dir / relative).string(); }

    fs::path m_dir;
};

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
          "grid 3x4 --format webp --output o x", "grid 3x4 --margins 1,2,3 --output o x",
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

}  // namespace
