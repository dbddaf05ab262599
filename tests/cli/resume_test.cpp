// Running a job again: --existing skip finishes a killed run, and hidden files that killed runs
// left on a filesystem without unnamed files are removed by the next run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "split_command.h"

namespace {

using namespace tessellor::cli::test;

constexpr char kHeader[] = "source,tile,x,y,width,height,row,column\n";

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Every entry of `folder` by name, with its bytes (a folder's as "<folder>").
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] =
            entry.is_directory() ? "<folder>" : readText(entry.path());
    }
    return files;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Starts the batch command with `arguments`; its standard output comes through the returned
// stream, its standard error goes nowhere. The pipe holds only a page: a run whose output is not
// read stops at the tile whose path it cannot write, while the tiles of a picture are named.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
};

Child start(const std::vector<std::string>& arguments) {
    const StartedSplit started = startSplit(arguments, {.errFile = {}, .pipeBytes = 4096});
    return {started.pid, ::fdopen(started.out, "r")};
}

class ResumeTest : public TessellorSplitTest {
protected:
    // The same command, run whole or killed and run again; the manifest beside the folder.
    std::vector<std::string> command(const std::string& out) {
        std::vector<std::string> arguments{"grid",       "8x6",    "--format",   "png",
                                           "--existing", "skip",   "--manifest", path(out + ".csv"),
                                           "--output",   path(out)};
        for (int i = 0; i < kPictures; ++i)
            arguments.push_back(path(picture(i)));
        return arguments;
    }

    std::string commandLine(const std::string& out) {
        std::string line;
        for (const std::string& argument : command(out))
            line += quoted(argument) + " ";
        return line;
    }

    // One name holds a comma and a quote, which the manifest quotes.
    static std::string picture(int i) {
        return "p" + std::to_string(i) + (i == 3 ? ",\"q" : "") + ".bmp";
    }

    static constexpr int kPictures = 6;
    static constexpr int kTilesPerPicture = 8 * 6;
    static constexpr int kTiles = kPictures * kTilesPerPicture;
};

// Killed after a random number of tiles and a random pause, then run again with the same
// command: every tile is there once, byte for byte as an uninterrupted run writes it, with no
// " (k)" name and nothing else in the folder, and the manifest lists each tile once and ends
// with a whole line.
TEST_F(ResumeTest, ARunKilledAtRandomAndRunAgainWritesEveryTileOnce) {
    for (int i = 0; i < kPictures; ++i)
        writeNoiseBmp(m_dir / picture(i), 800 + 16 * i, 600);
    const Result whole = run(commandLine("whole"));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::map<std::string, std::string> expected = contentsOf(m_dir / "whole");
    ASSERT_EQ(expected.size(), std::size_t{kTiles});
    std::vector<std::string> expectedLines = linesOf(readText(m_dir / "whole.csv"));
    for (std::string& line : expectedLines)
        line = std::regex_replace(line, std::regex("/whole/"), "/out/");
    std::sort(expectedLines.begin(), expectedLines.end());

    std::random_device seed;
    std::mt19937 random(seed());
    int partlyNamed = 0;  // pictures that the kill left with some of their tiles
    // A picture's names take a millisecond or two: more rounds until a kill has come then.
    for (int round = 0; round < 6 || (partlyNamed == 0 && round < 20); ++round) {
        // Before the last picture's tiles: after a pause shorter than cutting one picture
        // takes, or once the next picture's tiles begin to take their names.
        const int tilesBefore =
            std::uniform_int_distribution<int>(1, kTiles - kTilesPerPicture - 1)(random);
        const bool whileNaming = round % 2 == 1;
        const int pauseMicros = whileNaming ? 0 : 200000;
        SCOPED_TRACE("killed after " + std::to_string(tilesBefore) + " tiles and " +
                     std::to_string(pauseMicros) + " us");
        fs::remove_all(m_dir / "out");
        fs::remove(m_dir / "out.csv");

        Child child = start(command("out"));
        ASSERT_GT(child.pid, 0);
        char line[4096];
        for (int seen = 0; seen < tilesBefore && std::fgets(line, sizeof line, child.out);)
            ++seen;
        ::usleep(static_cast<useconds_t>(pauseMicros));
        // Paths are printed once a picture is whole; its manifest lines come as its tiles
        // take their names: killed once they grow.
        const auto manifestSize = [&] {
            std::error_code error;
            const auto size = fs::file_size(m_dir / "out.csv", error);
            return error ? std::uintmax_t{0} : size;
        };
        const std::uintmax_t listed = manifestSize();
        // Standard output is drained meanwhile, or the run would wait on it between pictures.
        const int out = fileno(child.out);
        ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
        for (int wait = 0; whileNaming && wait < 30000 && manifestSize() == listed; ++wait) {
            while (::read(out, line, sizeof line) > 0) {
            }
            ::usleep(100);
        }
        ::kill(child.pid, SIGKILL);
        std::fclose(child.out);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
        std::map<std::string, int> named;  // tiles by picture
        for (const auto& [name, bytes] : contentsOf(m_dir / "out"))
            ++named[name.substr(0, name.find('-'))];
        for (const auto& [picture, tiles] : named)
            partlyNamed += tiles < kTilesPerPicture;

        const Result again = run(commandLine("out"));
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(contentsOf(m_dir / "out"), expected);
        const std::string manifest = readText(m_dir / "out.csv");
        ASSERT_FALSE(manifest.empty());
        EXPECT_EQ(manifest.back(), '\n');
        EXPECT_EQ(manifest.rfind(kHeader, 0), 0u);
        std::vector<std::string> lines = linesOf(manifest);
        std::sort(lines.begin(), lines.end());
        std::vector<std::string> missing, extra;
        std::set_difference(expectedLines.begin(), expectedLines.end(), lines.begin(), lines.end(),
                            std::back_inserter(missing));
        std::set_difference(lines.begin(), lines.end(), expectedLines.begin(), expectedLines.end(),
                            std::back_inserter(extra));
        EXPECT_EQ(lines.size(), expectedLines.size());
        EXPECT_TRUE(missing.empty()) << missing.size() << " missing, the first: " << missing[0];
        EXPECT_TRUE(extra.empty()) << extra.size() << " too many, the first: " << extra[0];
    }
    EXPECT_GT(partlyNamed, 0) << "no kill came while a picture's tiles were being named";
}

// A taken name is left as it is and its tile neither written nor listed; a picture all of whose
// names are taken is passed over without being decoded, so a damaged one does not fail. Without
// skip the same run renames, and decodes.
TEST_F(ResumeTest, SkipLeavesTakenNamesAndFinishedPicturesAlone) {
    std::string png = readText(path("in/a.png"));
    png.resize(png.size() * 2 / 3);  // the header whole, the pixels cut short
    writeText(m_dir / "cut.png", png);
    fs::create_directories(m_dir / "out");
    for (const char* name : {"a-1.png", "cut-1.png", "cut-2.png"})
        writeText(m_dir / "out" / name, std::string("mine: ") + name);
    const std::string sources = quoted(path("in/a.png")) + " " + quoted(path("cut.png"));

    const Result skip =
        run("grid 2x1 --existing skip --output " + quoted(path("out")) + " " + sources);
    EXPECT_EQ(skip.status, 0) << skip.err;
    EXPECT_EQ(skip.out, path("out/a-2.png") + "\n");
    EXPECT_NE(skip.err.find("Wrote 1 tile from 1 picture into " + path("out") +
                            "; 3 tiles were there already\n"),
              std::string::npos)
        << skip.err;
    for (const char* name : {"a-1.png", "cut-1.png", "cut-2.png"})
        EXPECT_EQ(readText(m_dir / "out" / name), std::string("mine: ") + name);
    EXPECT_EQ(contentsOf(m_dir / "out").size(), 4u);

    const Result rename =
        run("grid 2x1 --existing rename --output " + quoted(path("out")) + " " + sources);
    EXPECT_EQ(rename.status, 1);
    EXPECT_EQ(rename.out, path("out/a-1 (2).png") + "\n" + path("out/a-2 (2).png") + "\n");
    EXPECT_NE(rename.err.find(path("cut.png")), std::string::npos) << rename.err;
}

// With skip, a manifest already there is continued after its last whole line, each tile listed
// once; one that is not a manifest is refused before anything is written, and left as it was.
TEST_F(ResumeTest, SkipContinuesAManifestFromItsLastWholeLine) {
    const std::string kept = path("in/a.png") + "," + path("out/a-1.png") + ",0,0,4,5,1,1\n";
    const std::string added = path("in/a.png") + "," + path("out/a-2.png") + ",4,0,3,5,1,2\n";
    const std::string renamed = path("in/a.png") + "," + path("out/a-1 (2).png") + ",0,0,4,5,1,1\n";
    struct Case {
        const char* name;
        std::string before;
        int status;
        std::string after;  // the manifest after the run; `before` when refused
    };
    const Case cases[] = {
        {"whole lines", kHeader + kept, 0, kHeader + kept + added},
        {"half a line", kHeader + kept + path("in/a.png") + ",\"half", 0, kHeader + kept + added},
        {"half a quoted line break", kHeader + kept + "x,\"a\nb", 0, kHeader + kept + added},
        // The tile there but not listed (a run killed between naming and listing it) is listed.
        {"part of the header", "source,ti", 0, kHeader + kept + added},
        {"empty", "", 0, kHeader + kept + added},
        {"missing", "", 0, kHeader + kept + added},
        {"listed under another name", kHeader + renamed, 0, kHeader + renamed + added},
        {"not a manifest", "name,age\nann,3\n", 1, "name,age\nann,3\n"},
        {"a longer header", "source,tile,x,y,width,height,row,column,extra\n", 1,
         "source,tile,x,y,width,height,row,column,extra\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_dir / "out");
        fs::create_directories(m_dir / "out");
        const fs::path manifest = m_dir / "tiles.csv";
        fs::remove(manifest);
        if (std::string(c.name) != "missing")
            writeText(manifest, c.before);
        if (c.status == 0)
            writeText(m_dir / "out" / "a-1.png", "the first run's");  // listed in `kept`

        const Result result =
            run("grid 2x1 --existing skip --manifest " + quoted(manifest.string()) + " --output " +
                quoted(path("out")) + " " + quoted(path("in/a.png")));
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status == 0) {
            // The tile the run before listed stays; the missing one is written and listed.
            EXPECT_EQ(result.out, path("out/a-2.png") + "\n");
            EXPECT_EQ(readText(manifest), c.after);
        } else {
            EXPECT_NE(result.err.find("\"" + manifest.string() +
                                      "\" is not a tile manifest; it was left as it was."),
                      std::string::npos)
                << result.err;
            EXPECT_EQ(readText(manifest), c.after);
            EXPECT_TRUE(fs::is_empty(m_dir / "out"));
        }
    }
}

// A folder of a FUSE filesystem (bindfs) mounted over a folder of the scratch folder, unmounted
// again on every way out. Mounting needs /dev/fuse and bindfs; without them the test skips.
class FuseFolder {
public:
    FuseFolder(const fs::path& back, const fs::path& mount) : m_mount(mount) {
        fs::create_directories(back);
        fs::create_directories(mount);
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_missing = "/dev/fuse is not there or not usable";
            return;
        }
        if (std::system("command -v bindfs >/dev/null 2>&1") != 0) {
            m_missing = "bindfs is not installed (apt-get install bindfs)";
            return;
        }
        const std::string mountCommand = "bindfs --no-allow-other " + quoted(back.string()) + " " +
                                         quoted(mount.string()) + " 2>&1";
        if (std::system(mountCommand.c_str()) != 0) {
            m_missing = "bindfs could not mount a folder here";
            return;
        }
        m_mounted = true;
    }
    ~FuseFolder() {
        if (m_mounted) {
            const std::string unmount = "fusermount -u " + quoted(m_mount.string()) +
                                        " 2>/dev/null || umount " + quoted(m_mount.string());
            std::system(unmount.c_str());
        }
    }
    FuseFolder(const FuseFolder&) = delete;
    FuseFolder& operator=(const FuseFolder&) = delete;

    // Why there is no mount; empty when there is.
    const std::string& missing() const { return m_missing; }

private:
    fs::path m_mount;
    bool m_mounted = false;
    std::string m_missing;
};

std::vector<std::string> hiddenFilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".tessellor-", 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// On FUSE, where files cannot be made without a name, a run killed mid-split leaves its tiles'
// hidden files. The next run removes those and only those: not the hidden file of a live
// process, not one of another machine, not a name of another shape, not a folder.
TEST_F(ResumeTest, TheNextRunRemovesHiddenFilesThatAKilledRunLeftOnFuse) {
    const FuseFolder fuse(m_dir / "back", m_dir / "mnt");
    if (!fuse.missing().empty())
        GTEST_SKIP() << "No FUSE mount to test on: " << fuse.missing();
    writeNoiseBmp(m_dir / "noise.bmp", 2000, 2000);
    const fs::path out = m_dir / "mnt" / "out";
    const fs::path back = m_dir / "back" / "out";
    fs::create_directories(out);

    // Many tiles, each in a hidden file of its own while the picture decodes.
    Child child = start({"grid", "20x20", "--format", "png", "--output", out.string(),
                         (m_dir / "noise.bmp").string()});
    ASSERT_GT(child.pid, 0);
    std::vector<std::string> hidden;
    for (int tries = 0; tries < 5000 && hidden.size() < 20; ++tries) {
        hidden = hiddenFilesIn(back);
        if (hidden.size() < 20)
            ::usleep(1000);
    }
    ::kill(child.pid, SIGKILL);
    std::fclose(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
    hidden = hiddenFilesIn(back);
    ASSERT_GE(hidden.size(), 20u) << "the killed run left no hidden files";

    // Each name says its machine and its writer: .tessellor-HOST-PID-RANDOM.part
    const std::regex shape(R"(\.tessellor-([0-9a-f]{8})-([0-9]+)-([0-9a-f]{16})\.part)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(hidden.front(), parts, shape)) << hidden.front();
    EXPECT_EQ(parts[2].str(), std::to_string(child.pid));
    const std::string host = parts[1].str();
    const std::string otherHost = (host[0] == '0' ? "1" : "0") + host.substr(1);
    const std::string dead = std::to_string(child.pid);
    const std::string mine = std::to_string(::getpid());
    const std::vector<std::string> keep = {
        ".tessellor-" + host + "-" + mine + "-0123456789abcdef.part",       // a live writer
        ".tessellor-" + otherHost + "-" + dead + "-0123456789abcdef.part",  // another machine
        ".tessellor-0123456789abcdef.part",                                 // no writer named
        ".tessellor-" + host + "-" + dead + "-0123456789abcdef.part.bak",
        ".tessellor-" + host + "-0" + dead + "-0123456789abcdef.part",
        ".tessellor-" + host + "-" + dead + "-0123456789ABCDEF.part",
    };
    for (const std::string& name : keep)
        writeText(back / name, "someone's");
    const std::string folder = ".tessellor-" + host + "-" + dead + "-fedcba9876543210.part";
    fs::create_directory(back / folder);

    const Result again = run("grid 20x20 --format png --output " + quoted(out.string()) + " " +
                             quoted(path("noise.bmp")));
    ASSERT_EQ(again.status, 0) << again.err;
    std::vector<std::string> left = keep;
    left.push_back(folder);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(hiddenFilesIn(back), left);
    for (const std::string& name : keep)
        EXPECT_EQ(readText(back / name), "someone's") << name;
    std::size_t tiles = 0;
    for (const auto& entry : fs::directory_iterator(back))
        tiles += entry.path().filename().string().rfind("noise-", 0) == 0;
    EXPECT_EQ(tiles, 400u);
}

}  // namespace
