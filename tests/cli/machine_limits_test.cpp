// The batch command at the limits of the machine it runs on: signals, a file-size limit, kills
// at any moment while tiles are named. Whatever stops it, the tiles in the folder, the lines on
// standard output and the lines of the manifest say the same.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "split_command.h"

namespace {

using namespace tessellor::cli::test;
using namespace std::chrono_literals;

// The batch command started in the background, its standard output a pipe read on demand.
class Running {
public:
    Running(const std::vector<std::string>& arguments, const fs::path& errFile) {
        const StartedSplit started = startSplit(arguments, {.errFile = errFile});
        m_pid = started.pid;
        m_out = started.out;
    }
    ~Running() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
        ::close(m_out);
    }

    // Reads what standard output holds for up to `time`.
    void read(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd in{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&in, 1, static_cast<int>(left.count())) <= 0)
                return;
            char buffer[4096];
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0)
                return;
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Reads standard output until its first whole line has come, for up to `time`.
    void readLine(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end)
            read(std::chrono::milliseconds(20));
    }
    void signal(int number) { ::kill(m_pid, number); }
    bool waitsToWrite() const { return blockedWritingPipe(m_pid); }
    // Waits for the end, reading the rest of standard output; the exit status, or 128 + the
    // signal that ended it.
    int wait() {
        for (char buffer[4096];;) {
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string out;

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

class MachineLimitsTest : public TessellorSplitTest {
protected:
    void SetUp() override {
        TessellorSplitTest::SetUp();
        // Large enough that cutting it takes a while, small to make.
        const Result made = shell("convert -size 2400x1600 gradient:navy-orange -depth 8 " +
                                  quoted(path("big.png")));
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // Every file in the output folder, hidden ones included.
    std::set<std::string> files(const std::string& folder) {
        std::set<std::string> result;
        std::error_code error;  // none until the run has made the folder
        for (const auto& entry : fs::directory_iterator(folder, error))
            result.insert(entry.path().string());
        return result;
    }

    // The tile paths listed in a manifest; fails when it does not end with a whole line.
    std::vector<std::string> manifestTiles(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "a manifest ending in half a line";
        std::vector<std::string> tiles;
        for (const std::string& line : lines(text)) {
            const std::size_t comma = line.find(',');
            if (line.rfind("source,", 0) != 0 && comma != std::string::npos)
                tiles.push_back(line.substr(comma + 1, line.find(',', comma + 1) - comma - 1));
        }
        return tiles;
    }

    // The folder holds exactly the tiles the manifest names, but perhaps for its last line
    // when `lastMayBeMissing` (a kill between listing a tile and naming it); standard output
    // names whole pictures only, each of its tiles there.
    void expectInStep(const std::string& folder, const std::vector<std::string>& out,
                      const std::vector<std::string>& manifest, bool lastMayBeMissing) {
        std::set<std::string> onDisk = files(folder);
        onDisk.erase(path("list.csv"));
        std::vector<std::string> listed = manifest;
        if (lastMayBeMissing && !listed.empty() && !onDisk.count(listed.back()))
            listed.pop_back();
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), onDisk);
        EXPECT_EQ(listed.size(), onDisk.size()) << "a tile listed twice";
        for (const std::string& tile : out)
            EXPECT_TRUE(onDisk.count(tile)) << tile << " listed, not there";
        EXPECT_EQ(std::set<std::string>(out.begin(), out.end()).size(), out.size())
            << "a tile listed twice";
        if (!lastMayBeMissing)
            EXPECT_EQ(out.size(), onDisk.size());
    }
};

TEST_F(MachineLimitsTest, ASignalStopsWithinABandAndThePictureBeingCutKeepsNoTile) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string out = path("out" + std::to_string(signal));
        Running run({"size", "16x16", "--output", out, path("in/a.png"), path("big.png")},
                    m_dir / "stderr.txt");
        // Once the first picture's tile is listed, the second is being read: stopped at once,
        // well before its tiles are named, however fast the machine.
        run.readLine(10s);
        ASSERT_EQ(run.out, out + "/a-1.png\n");
        run.signal(signal);
        EXPECT_EQ(run.wait(), 128 + signal);
        std::ifstream in(m_dir / "stderr.txt");
        const std::string err{std::istreambuf_iterator<char>(in), {}};
        EXPECT_NE(err.find(std::string("tessellor-split: stopped by ") +
                           (signal == SIGINT ? "SIGINT" : "SIGTERM") + " while cutting " +
                           path("big.png") + "; none of its tiles were kept\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("Wrote 1 tile from 1 picture into " + out), std::string::npos) << err;
        EXPECT_EQ(files(out), std::set<std::string>{out + "/a-1.png"});
    }
}

// A JPEG whose coefficients the process cannot hold is cut as its rows come: a little above the
// smallest memory limit that re-encoding needs, the tiles on its blocks are written too.
TEST_F(MachineLimitsTest, ASourceTooLargeToHoldWholeIsCutAsItsRowsCome) {
#if defined(TESSELLOR_SANITIZE)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
    ASSERT_EQ(
        shell("convert -size 6000x4000 gradient:red-blue -quality 92 " + quoted(path("photo.jpg")))
            .status,
        0);
    const auto cut = [&](const std::string& options, int kib) {
        fs::remove_all(path("out"));
        return run("grid 3x4 --snap-blocks " + options + " --output " + quoted(path("out")) + " " +
                       quoted(path("photo.jpg")),
                   "ulimit -v " + std::to_string(kib) + "; ");
    };
    int kib = 40000;
    while (kib < 400000 && cut("--plain", kib).status != 0)
        kib += 10000;
    ASSERT_LT(kib, 400000) << "re-encoding needs more than 400 MB of address space";
    // Tiles that keep the source's sampling and profile may need a little more than plain ones;
    // 20 MB more still leaves far less room than the 69 MB of coefficients and the rows beside.
    kib += 20000;
    const Result held = cut("", kib);
    EXPECT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(lines(held.out).size(), 12u);
    EXPECT_EQ(files(path("out")).size(), 12u);
    EXPECT_EQ(held.err.find("without loss"), std::string::npos) << held.err;  // as its rows came
}

TEST_F(MachineLimitsTest, AFileSizeLimitFailsWithItsReasonLikeAFullDisk) {
    // Tiles larger than the limit: the picture fails, and leaves nothing.
    const Result large = run(
        "grid 2x1 --format bmp --output " + quoted(path("large")) + " " + quoted(path("big.png")),
        "ulimit -f 200; ");
    EXPECT_EQ(large.status, 1);
    EXPECT_NE(large.err.find("File too large"), std::string::npos) << large.err;
    EXPECT_TRUE(files(path("large")).empty());

    // A manifest that outgrows the limit: the run ends, the manifest with a whole line, and
    // every tile named is listed on both lists, and nothing more.
    const Result listed = run("size 16x16 --keep-going --manifest " + quoted(path("list.csv")) +
                                  " --output " + quoted(path("small")) + " " +
                                  quoted(path("big.png")) + " " + quoted(path("in/a.png")),
                              "ulimit -f 200; ");
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(
        listed.err.find("Cannot write the manifest \"" + path("list.csv") + "\". File too large"),
        std::string::npos)
        << listed.err;
    expectInStep(path("small"), lines(listed.out), manifestTiles(path("list.csv")), false);
    const std::size_t written = lines(listed.out).size();
    EXPECT_NE(
        listed.err.find("Wrote " + std::to_string(written) + (written == 1 ? " tile" : " tiles")),
        std::string::npos)
        << listed.err;
}

TEST_F(MachineLimitsTest, KillsWhileTilesAreNamedLeaveTheListsAndTheFolderInStep) {
    // Standard output not read: the run blocks listing the whole picture's tiles, and is killed
    // there.
    {
        Running run({"size", "32x32", "--manifest", path("list.csv"), "--output", path("blocked"),
                     path("big.png")},
                    m_dir / "stderr.txt");
        // Killed once it waits for room in the pipe.
        for (int waited = 0; waited < 600 && !run.waitsToWrite(); ++waited)
            std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(run.waitsToWrite());
        run.signal(SIGKILL);
        run.wait();
        ASSERT_GT(lines(run.out).size(), 100u);
        expectInStep(path("blocked"), lines(run.out), manifestTiles(path("list.csv")), true);
        fs::remove(path("list.csv"));
    }
    // Killed at random moments while it names tiles (its manifest growing), and then run again
    // with skip: the second run finishes the picture, each tile listed once.
    std::mt19937 random(7);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const std::string out = path("random" + std::to_string(round));
        const std::vector<std::string> job{"size",     "32x32",      "--existing",
                                           "skip",     "--manifest", path("list.csv"),
                                           "--output", out,          path("big.png")};
        Running run(job, m_dir / "stderr.txt");
        const auto manifestSize = [&] {
            std::error_code error;
            const auto size = fs::file_size(path("list.csv"), error);
            return error ? 0 : size;
        };
        for (int waited = 0; waited < 3000 && manifestSize() <= 100; ++waited)
            std::this_thread::sleep_for(2ms);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random)));
        run.signal(SIGKILL);
        run.wait();
        expectInStep(out, lines(run.out), manifestTiles(path("list.csv")), true);
        Running again(job, m_dir / "stderr.txt");
        EXPECT_EQ(again.wait(), 0);
        const std::vector<std::string> listed = manifestTiles(path("list.csv"));
        EXPECT_EQ(files(out).size(), 75u * 50u);
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), files(out));
        EXPECT_EQ(listed.size(), files(out).size()) << "a tile listed twice";
        fs::remove(path("list.csv"));
    }
}

}  // namespace
