// A picture is all or nothing: whatever stops it before its last tile has its name takes back
// the names it gave and its manifest lines, and the lists say only what stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "split_command.h"

namespace {

using namespace tessellor::cli::test;
using namespace std::chrono_literals;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

// The tile column of each line of a manifest, header left out.
std::vector<std::string> manifestTiles(const fs::path& file) {
    std::vector<std::string> tiles;
    for (const std::string& line : linesOf(readText(file))) {
        const std::size_t comma = line.find(',');
        if (line.rfind("source,", 0) != 0 && comma != std::string::npos)
            tiles.push_back(line.substr(comma + 1, line.find(',', comma + 1) - comma - 1));
    }
    return tiles;
}

std::set<std::string> fileNames(const std::vector<std::string>& paths) {
    std::set<std::string> names;
    for (const std::string& path : paths)
        names.insert(fs::path(path).filename().string());
    return names;
}

class TransactionTest : public TessellorSplitTest {
protected:
    void SetUp() override {
        TessellorSplitTest::SetUp();
        const Result made = shell("convert -size 600x400 gradient:navy-orange -depth 8 " +
                                  quoted(path("in/c.png")));
        ASSERT_EQ(made.status, 0) << made.err;
    }
};

// A tile that cannot take its name half-way through a picture (a folder holds it) takes back
// the picture's tiles named before it, and their manifest lines; the picture before it stays
// whole, and the summary counts only that.
TEST_F(TransactionTest, APictureThatFailsWhileItsTilesAreNamedKeepsNone) {
    fs::create_directories(path("out/c-07.png"));
    for (const bool keepGoing : {false, true}) {
        SCOPED_TRACE(keepGoing);
        fs::remove(path("list.csv"));
        const Result result =
            run(std::string("grid 3x4 ") + (keepGoing ? "--keep-going " : "") + "--manifest " +
                quoted(path("list.csv")) + " --output " + quoted(path("out")) + " " +
                quoted(path("in/a.png")) + " " + quoted(path("in/c.png")));
        EXPECT_EQ(result.status, 1);
        std::set<std::string> expected{"c-07.png"};
        for (int n = 1; n <= 12; ++n)
            expected.insert("a-" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".png");
        EXPECT_EQ(namesIn(path("out")), expected);
        EXPECT_EQ(linesOf(result.out).size(), 12u);
        EXPECT_EQ(fileNames(linesOf(result.out)), fileNames(manifestTiles(path("list.csv"))));
        EXPECT_EQ(manifestTiles(path("list.csv")).size(), 12u);
        EXPECT_NE(result.err.find("Is a directory"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Wrote 12 tiles from 1 picture into " + path("out")),
                  std::string::npos)
            << result.err;
        fs::remove_all(path("out"));
        fs::create_directories(path("out/c-07.png"));
    }
}

// A full disk in the middle of the second picture: that picture keeps nothing. The filesystem is
// a 2 MiB tmpfs in a mount namespace of the test's own.
TEST_F(TransactionTest, AFullDiskInTheSecondPictureKeepsOnlyTheFirst) {
    const Result probe = shell("unshare -rm sh -c 'mount -t tmpfs -o size=64k none " +
                               quoted(path("in")) + "' 2>&1");
    if (probe.status != 0)
        GTEST_SKIP() << "no mount namespace here: " << probe.out << probe.err;
    fs::create_directories(path("disk"));
    ASSERT_EQ(
        shell("convert -size 1200x800 gradient:navy-orange -depth 8 " + quoted(path("in/d.png")))
            .status,
        0);
    const std::string command =
        "mount -t tmpfs -o size=2m none " + quoted(path("disk")) + " && mkdir " +
        quoted(path("disk/out")) + " && " + quoted(TESSELLOR_SPLIT) +
        " grid 4x4 --format bmp --manifest " + quoted(path("disk/list.csv")) + " --output " +
        quoted(path("disk/out")) + " " + quoted(path("in/a.png")) + " " + quoted(path("in/d.png")) +
        "; echo status $? >&2; ls -1 " + quoted(path("disk/out")) + " > " +
        quoted(path("left.txt")) + "; cp " + quoted(path("disk/list.csv")) + " " +
        quoted(path("list.csv"));
    const Result result = shell("unshare -rm sh -c " + quoted(command));
    EXPECT_NE(result.err.find("status 1"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
    const std::vector<std::string> left = linesOf(readText(path("left.txt")));
    EXPECT_EQ(left.size(), 16u);
    for (const std::string& name : left)
        EXPECT_EQ(name.rfind("a-", 0), 0u) << name;
    EXPECT_EQ(fileNames(linesOf(result.out)), std::set<std::string>(left.begin(), left.end()));
    EXPECT_EQ(fileNames(manifestTiles(path("list.csv"))),
              std::set<std::string>(left.begin(), left.end()));
    EXPECT_NE(result.err.find("Wrote 16 tiles from 1 picture"), std::string::npos) << result.err;
}

// SIGTERM while the tiles of a one-band picture are encoded (nothing is read between bands
// then): the run stops, takes the picture back and says so.
TEST_F(TransactionTest, ASignalWhileTilesAreEncodedStopsTheRun) {
    const Result made =
        shell("convert -size 2000x12 xc:gray -seed 3 +noise Random " + quoted(path("row.png")));
    ASSERT_EQ(made.status, 0) << made.err;
    const StartedSplit started = startSplit({"size", "1x12", "--format", "webp", "--output",
                                             path("out"), path("in/a.png"), path("row.png")},
                                            {.errFile = m_dir / "stderr.txt"});
    // Once the first picture is listed, the second is being encoded.
    std::string out;
    char buffer[256];
    while (out.find('\n') == std::string::npos) {
        const ssize_t n = ::read(started.out, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    std::this_thread::sleep_for(300ms);
    ::kill(started.pid, SIGTERM);
    while (::read(started.out, buffer, sizeof buffer) > 0) {
    }
    ::close(started.out);
    int status = 0;
    ::waitpid(started.pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    std::set<std::string> aTiles;
    for (int n = 1; n <= 7; ++n)
        aTiles.insert("a-" + std::to_string(n) + ".webp");
    EXPECT_EQ(namesIn(path("out")), aTiles);
    const std::string err = readText(m_dir / "stderr.txt");
    EXPECT_NE(err.find("stopped by SIGTERM while cutting " + path("row.png") +
                       "; none of its tiles were kept"),
              std::string::npos)
        << err;
}

// Under skip, a taken name stands for the tile: sources whose tiles would share names are
// refused before anything is written, and a manifest says whose a tile is.
TEST_F(TransactionTest, SkipNeverTakesAnotherSourcesTile) {
    ASSERT_EQ(shell("convert " + quoted(path("in/a.png")) + " " + quoted(path("in/small.jpg")) +
                    " && cp " + quoted(path("in/a.png")) + " " + quoted(path("in/small.png")))
                  .status,
              0);
    const Result shared =
        run("grid 2x2 --existing skip --format png --output " + quoted(path("out")) + " " +
            quoted(path("in/small.png")) + " " + quoted(path("in/small.jpg")));
    EXPECT_EQ(shared.status, 1);
    EXPECT_NE(shared.err.find("\"" + path("in/small.png") + "\" and \"" + path("in/small.jpg") +
                              "\" would give their tiles the same names"),
              std::string::npos)
        << shared.err;
    EXPECT_TRUE(namesIn(path("out")).empty());
    // Told apart by their extensions, they are cut.
    EXPECT_EQ(run("grid 2x2 --existing skip --name '{base}-{ext}-{n}' --format png --output " +
                  quoted(path("out")) + " " + quoted(path("in/small.png")) + " " +
                  quoted(path("in/small.jpg")))
                  .status,
              1)
        << "{ext} is the tiles' extension, the same for both";
    EXPECT_EQ(run("grid 2x2 --existing skip --output " + quoted(path("out")) + " " +
                  quoted(path("in/small.png")) + " " + quoted(path("in/small.jpg")))
                  .status,
              0);
    EXPECT_EQ(namesIn(path("out")).size(), 8u);

    // Across runs, the manifest tells: another a.png finds its names taken by the first's tiles.
    fs::create_directories(path("other"));
    ASSERT_EQ(shell("convert -size 7x5 xc:red " + quoted(path("other/a.png"))).status, 0);
    const std::string common =
        " --manifest " + quoted(path("list.csv")) + " --output " + quoted(path("cut")) + " ";
    ASSERT_EQ(run("grid 2x2 --existing skip" + common + quoted(path("in/a.png"))).status, 0);
    const std::string before = readText(path("list.csv"));
    const Result other = run("grid 2x2 --existing skip" + common + quoted(path("other/a.png")));
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(
        other.err.find("\"" + path("cut/a-1.png") + "\" is a tile of \"" + path("in/a.png") + "\""),
        std::string::npos)
        << other.err;
    EXPECT_EQ(readText(path("list.csv")), before);
    EXPECT_EQ(namesIn(path("cut")).size(), 4u);
}

// Two runs of one job at once, into one folder and one manifest, with skip: each tile is written
// once and listed once.
TEST_F(TransactionTest, ConcurrentSkipRunsNeitherCopyNorDoubleListTiles) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(path("out"));
        fs::remove(path("list.csv"));
        const std::vector<std::string> arguments{
            "size",           "16x16",    "--existing", "skip",           "--manifest",
            path("list.csv"), "--output", path("out"),  path("in/c.png"), path("in/a.png")};
        const StartedSplit first = startSplit(arguments, {.errFile = m_dir / "err1.txt"});
        const StartedSplit second = startSplit(arguments, {.errFile = m_dir / "err2.txt"});
        std::string out;
        for (const StartedSplit& run : {first, second}) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(run.out, buffer, sizeof buffer)) > 0;)
                out.append(buffer, static_cast<std::size_t>(n));
            ::close(run.out);
            int status = 0;
            ::waitpid(run.pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const std::set<std::string> names = namesIn(path("out"));
        EXPECT_EQ(names.size(), 38u * 25u + 1u);
        for (const std::string& name : names)
            EXPECT_EQ(name.find(" ("), std::string::npos) << name;
        const std::vector<std::string> listed = manifestTiles(path("list.csv"));
        EXPECT_EQ(listed.size(), names.size());
        EXPECT_EQ(fileNames(listed), names);
        // Between them, the two lists name every tile once.
        EXPECT_EQ(linesOf(out).size(), names.size());
    }
}

// A run that writes no tile leaves no manifest behind to stop the next one.
TEST_F(TransactionTest, AManifestThatListsNoTileIsRemoved) {
    ASSERT_EQ(
        shell("head -c 100 " + quoted(path("in/sub/b.JPG")) + " > " + quoted(path("in/cut.jpg")))
            .status,
        0);
    const std::string command = "grid 2x2 --manifest " + quoted(path("list.csv")) + " --output " +
                                quoted(path("out")) + " " + quoted(path("in/cut.jpg"));
    EXPECT_EQ(run(command).status, 1);
    EXPECT_FALSE(fs::exists(path("list.csv")));
    const Result again = run(command);
    EXPECT_EQ(again.err.find("File exists"), std::string::npos) << again.err;
}

}  // namespace
