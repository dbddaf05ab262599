// The batch command in scripts: options ended by --, runs that go on past a bad picture,
// NUL-ended records, the output folder inside a source, a broken link as the output, many
// processes sharing one output folder, and the quality of JPEG tiles.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "split_command.h"

namespace {

using namespace tessellor::cli::test;

class ScriptingTest : public TessellorSplitTest {
protected:
    // Every file in `folder`, by name, with its bytes.
    std::map<std::string, std::string> filesIn(const std::string& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().filename().string()].assign(std::istreambuf_iterator<char>(in), {});
        }
        return files;
    }

    std::vector<std::string> names(const std::string& folder) {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(folder))
            result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

    // Runs the command with standard output a pipe whose reader is gone and SIGPIPE ignored,
    // as under a supervisor that ignores it, so that every write to it fails.
    Result runIntoBrokenPipe(const std::vector<std::string>& arguments) {
        const fs::path err = m_dir / "stderr.txt";
        const pid_t child = startSplit(arguments, {.errFile = err, .readerGone = true}).pid;
        int status = 0;
        ::waitpid(child, &status, 0);
        Result result;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(err);
        result.err.assign(std::istreambuf_iterator<char>(in), {});
        return result;
    }
};

std::vector<std::string> records(const std::string& text, char end) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t stop; (stop = text.find(end, start)) != std::string::npos; start = stop + 1)
        result.push_back(text.substr(start, stop - start));
    EXPECT_EQ(start, text.size()) << "the last record is not ended";
    return result;
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// After --, -h, --help and option names are sources like any other; before it, -h asks for
// help, but not as the value of an option.
TEST_F(ScriptingTest, EverythingAfterTwoDashesIsASource) {
    struct Case {
        std::string arguments;
        int status;
        std::string out;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases{
        {"grid 2x1 --output none -- -h", 1, "", {"tessellor-split: Not a valid file: -h\n"}},
        {"grid 2x1 --keep-going --output o -- -h --help --output in/a.png",
         1,
         "o/a-1.png\no/a-2.png\n",
         {"Not a valid file: -h\n", "Not a valid file: --help\n", "Not a valid file: --output\n",
          "3 pictures failed"}},
        {"info -- --help in/a.png", 1, "in/a.png\t7\t5\n", {"Not a valid file: --help\n"}},
        {"grid 2x1 --output -h in/a.png", 0, "-h/a-1.png\n-h/a-2.png\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result result = run(c.arguments, "cd " + quoted(m_dir.string()) + " && ");
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_FALSE(holds(result.err, "Usage:")) << result.err;
        for (const std::string& error : c.errors)
            EXPECT_TRUE(holds(result.err, error)) << result.err;
    }
    EXPECT_FALSE(fs::exists(m_dir / "none"));
    const Result help = run("grid 2x1 -h --output o -- x");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(holds(help.out, "Usage:"));
}

// A picture that fails is named on standard error and passed over; the others are cut, and
// the run still fails at the end, saying how many did.
TEST_F(ScriptingTest, KeepGoingPassesOverFailingPicturesAndStillFails) {
    std::ofstream(m_dir / "broken.png") << "\x89PNG\r\n\x1a\nbroken";
    const Result result = run("grid 2x1 --keep-going --output " + quoted(path("out")) + " " +
                              quoted(path("in/a.png")) + " " + quoted(path("broken.png")) + " " +
                              quoted(path("nothing.png")) + " " + quoted(path("in/sub/b.JPG")));
    EXPECT_EQ(result.status, 1);
    const std::string out = path("out");
    EXPECT_EQ(result.out,
              out + "/a-1.png\n" + out + "/a-2.png\n" + out + "/b-1.jpg\n" + out + "/b-2.jpg\n");
    EXPECT_EQ(names(out), (std::vector<std::string>{"a-1.png", "a-2.png", "b-1.jpg", "b-2.jpg"}));
    for (const std::string& part :
         {"tessellor-split: Cannot read picture \"" + path("broken.png") + "\": ",
          "tessellor-split: Not a valid file: " + path("nothing.png") + "\n",
          "Wrote 4 tiles from 2 pictures into " + out + "; ", std::string("; 2 pictures failed\n")})
        EXPECT_TRUE(holds(result.err, part)) << result.err;

    // A tile that cannot be written takes its picture back; the next picture is still cut.
    fs::create_directories(m_dir / "out2" / "a-2.png");
    const Result unwritable = run("grid 2x1 --keep-going --output " + quoted(path("out2")) + " " +
                                  quoted(path("in/a.png")) + " " + quoted(path("in/sub/b.JPG")));
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(names(path("out2")), (std::vector<std::string>{"a-2.png", "b-1.jpg", "b-2.jpg"}));
    EXPECT_TRUE(fs::is_directory(m_dir / "out2" / "a-2.png"));
    EXPECT_TRUE(holds(unwritable.err, "Cannot create file \"" + path("out2/a-2.png") + "\""))
        << unwritable.err;
    EXPECT_TRUE(holds(unwritable.err, "from 1 picture into " + path("out2") + "; "))
        << unwritable.err;
    EXPECT_TRUE(holds(unwritable.err, "; 1 picture failed\n")) << unwritable.err;
}

// Names may hold newlines: with -0 every record ends in NUL, and info's fields stay tab
// separated.
TEST_F(ScriptingTest, NulEndedRecordsKeepNamesWithNewlines) {
    fs::copy_file(m_dir / "in" / "a.png", m_dir / "in" / "two\nlines.png");
    const Result cut =
        run("grid 1x1 -0 --output " + quoted(path("out")) + " " + quoted(path("in")));
    ASSERT_EQ(cut.status, 0) << cut.err;
    std::vector<std::string> tiles = records(cut.out, '\0');
    std::sort(tiles.begin(), tiles.end());
    EXPECT_EQ(tiles, (std::vector<std::string>{path("out/a-1.png"), path("out/b-1.jpg"),
                                               path("out/two\nlines-1.png")}));

    const Result info = run("info --null " + quoted(path("in")));
    ASSERT_EQ(info.status, 0) << info.err;
    std::vector<std::string> sizes = records(info.out, '\0');
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::string>{path("in/a.png") + "\t7\t5",
                                               path("in/sub/b.JPG") + "\t16\t16",
                                               path("in/two\nlines.png") + "\t7\t5"}));
}

// The output folder inside a source is never searched, however it is reached, and a folder
// given twice is searched once: every run cuts the same two pictures.
TEST_F(ScriptingTest, TheOutputFolderIsLeftOutOfItsSources) {
    fs::create_directory_symlink("../out", m_dir / "in" / "sub" / "tiles");
    for (const std::string pass : {"first", "second"}) {
        SCOPED_TRACE(pass);
        const Result result = run("grid 2x2 --output " + quoted(path("in/out")) + " " +
                                  quoted(path("in")) + " " + quoted(path("in/sub")));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(records(result.out, '\n').size(), 8u);
        EXPECT_TRUE(holds(result.err, "Wrote 8 tiles from 2 pictures")) << result.err;
    }
    EXPECT_EQ(names(path("in/out")).size(), 16u);
}

TEST_F(ScriptingTest, ABrokenLinkAsTheOutputIsNamedAndNothingIsWritten) {
    fs::create_symlink("x", m_dir / "link");
    const std::string link = path("link");
    for (const auto& [output, why] : std::vector<std::pair<std::string, std::string>>{
             {link, "it"}, {link + "/sub", "\"" + link + "\""}}) {
        const Result result =
            run("grid 2x1 --output " + quoted(output) + " " + quoted(path("in/a.png")));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(holds(result.err, "tessellor-split: Cannot create the folder \"" + output +
                                          "\": " + why +
                                          " is a link to \"x\", which does not exist\n"))
            << result.err;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / "x")));
    EXPECT_TRUE(fs::is_symlink(m_dir / "link"));
}

// The README's form for many pictures: xargs hands the tree to several processes at once, all
// writing into one folder. Pictures with distinct names give the same tiles, byte for byte, as
// one run, and every tile is listed once, whole.
TEST_F(ScriptingTest, ManyProcessesInOneFolderMakeTheTilesOfOneRun) {
    const std::string fixtures = TESSELLOR_FIXTURES "/decode/";
    fs::create_directories(m_dir / "in" / "deep" / "er");
    fs::copy_file(fixtures + "gif-global.gif", m_dir / "in" / "c.gif");
    fs::copy_file(fixtures + "bmp-24.bmp", m_dir / "in" / "sub" / "d.bmp");
    fs::copy_file(fixtures + "tiff-rgb-strips.tif", m_dir / "in" / "deep" / "e.tif");
    fs::copy_file(fixtures + "png-rgba-8.png", m_dir / "in" / "deep" / "er" / "f.png");

    const Result one = run("grid 2x2 --output " + quoted(path("one")) + " " + quoted(path("in")));
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(names(path("one")).size(), 24u);

    const Result many =
        shell("cd " + quoted(m_dir.string()) + " && find in -type f -print0 | xargs -0 -P 2 -n 2 " +
              quoted(TESSELLOR_SPLIT) + " grid 2x2 --keep-going --output many --");
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(filesIn(path("one")), filesIn(path("many")));
    std::vector<std::string> listed = records(many.out, '\n');
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected;
    for (const std::string& name : names(path("many")))
        expected.push_back("many/" + name);
    EXPECT_EQ(listed, expected);
}

// The quantisation table a JPEG file gives its luminance, in the file's zigzag order.
std::vector<int> luminanceSteps(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    for (std::size_t at = bytes.find("\xFF\xDB"); at != std::string::npos;
         at = bytes.find("\xFF\xDB", at + 2)) {
        if (at + 69 <= bytes.size() && bytes[at + 4] == 0) {  // 8-bit table 0
            std::vector<int> steps;
            for (std::size_t i = at + 5; i < at + 69; ++i)
                steps.push_back(static_cast<unsigned char>(bytes[i]));
            return steps;
        }
    }
    return {};
}

// --quality reaches the JPEG tiles' quantisation (the table's first step is 16 scaled as libjpeg
// scales it); without it the tiles are those of quality 90, byte for byte, and tiles of the
// lossless formats are the same whatever it says. Plain tiles, as tiles of a JPEG on its block
// grid are otherwise cut without being encoded.
TEST_F(ScriptingTest, QualitySetsTheJpegTilesAndNothingElse) {
    const std::string source = quoted(path("in/sub/b.JPG"));
    const auto cut = [&](const std::string& options, const std::string& folder) {
        const Result result =
            run("grid 2x1 --plain " + options + " --output " + quoted(path(folder)) + " " + source);
        EXPECT_EQ(result.status, 0) << options << ": " << result.err;
        return filesIn(path(folder));
    };
    const auto plain = cut("", "plain");
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(cut("--quality 90", "q90"), plain);
    EXPECT_EQ(luminanceSteps(path("plain/b-1.jpg")).front(), 3);

    const struct {
        std::string option;
        int firstStep;
    } qualities[] = {
        {"--quality 30", 27}, {"--quality=50", 16}, {"--quality 1", 255}, {"--quality 100", 1}};
    for (const auto& q : qualities) {
        SCOPED_TRACE(q.option);
        const auto tiles = cut(q.option, "q");
        EXPECT_NE(tiles, plain);
        for (const auto& [name, bytes] : tiles)
            EXPECT_EQ(luminanceSteps(path("q/" + name)).front(), q.firstStep) << name;
        fs::remove_all(path("q"));
    }
    EXPECT_EQ(luminanceSteps(path("q90/b-2.jpg")), luminanceSteps(path("plain/b-2.jpg")));

    EXPECT_EQ(cut("--format png --quality 5", "png5"), cut("--format png", "png"));
}

// Without --quality, JPEG tiles of a JPEG source on its block grid are cut without loss, keeping
// its tables, and the summary says so; a quality given, 90 as well, re-encodes them at it, into
// smaller files at 50 than a q92 photo's blocks take.
TEST_F(ScriptingTest, AGivenQualityReencodesTheTilesOfAJpeg) {
    ASSERT_EQ(shell("convert -seed 7 -size 256x128 plasma:fractal -quality 92 " +
                    quoted(path("in/photo.jpg")))
                  .status,
              0);
    const std::vector<int> sourceSteps = luminanceSteps(path("in/photo.jpg"));
    const struct {
        std::string option;
        std::string folder;
        int firstStep;  // of the tiles' table; 0: the source's table
    } cases[] = {{"", "source", 0}, {"--quality 50", "q50", 16}, {"--quality 90", "q90", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const Result result = run("grid 2x1 " + c.option + " --output " + quoted(path(c.folder)) +
                                  " " + quoted(path("in/photo.jpg")));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(holds(result.err, "; 2 tiles cut without loss"), c.firstStep == 0) << result.err;
        EXPECT_TRUE(
            holds(run("info " + quoted(path(c.folder + "/photo-2.jpg"))).out, "\t128\t128\n"));
        for (const char* tile : {"/photo-1.jpg", "/photo-2.jpg"}) {
            const std::vector<int> steps = luminanceSteps(path(c.folder + tile));
            if (c.firstStep == 0)
                EXPECT_EQ(steps, sourceSteps);
            else
                EXPECT_EQ(steps.front(), c.firstStep);
        }
    }
    for (const char* tile : {"/photo-1.jpg", "/photo-2.jpg"})
        EXPECT_LT(fs::file_size(path("q50") + tile), fs::file_size(path("source") + tile));
}

// The help and a wrong --format name the formats of the codec table: in a build of every
// format, as they always have.
TEST_F(ScriptingTest, TheHelpAndAWrongFormatNameTheFormatsOfTheBuild) {
    const Result wrong = run("grid 2x1 --format ico --output " + quoted(path("out")) + " " +
                             quoted(path("in/a.png")));
    EXPECT_EQ(wrong.status, 2);
    EXPECT_FALSE(fs::exists(path("out")));
#if TESSELLOR_EVERY_FORMAT
    EXPECT_TRUE(holds(
        run("--help").out,
        "  --format EXT       write tiles as jpg, jpeg, png, gif, tif, tiff, bmp, "
        "webp, heic,\n"
        "                     heif, avif or jxl\n"
        "  --quality N        JPEG, lossy WebP, HEIC and AVIF tiles at quality N, 1 "
        "(smallest)\n"
        "                     to 100 (best), JPEG tiles of a JPEG source re-encoded at it;\n"
        "                     tiles of other formats ignore it. Without it, tiles are as the\n"
        "                     source: JPEG tiles of a JPEG source cut without loss where they\n"
        "                     start on its blocks, the rest at 90\n"));
    EXPECT_TRUE(holds(wrong.err,
                      "--format must be one of jpg, jpeg, png, gif, tif, tiff, bmp, webp, heic, "
                      "heif, avif, jxl, not \"ico\""))
        << wrong.err;
#endif
}

TEST_F(ScriptingTest, AQualityOutsideOneToAHundredIsAUsageError) {
    for (const std::string value : {"0", "101", "-5", "x", "''", "9.5", "' 50'", "1e2"}) {
        SCOPED_TRACE(value);
        const Result result = run("grid 2x1 --quality " + value + " --output " +
                                  quoted(path("out")) + " " + quoted(path("in/a.png")));
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(holds(result.err, "--quality must be a whole number from 1 to 100, not"))
            << result.err;
        EXPECT_TRUE(holds(result.err, "Usage:")) << result.err;
    }
    const Result last = run("grid 2x1 " + quoted(path("in/a.png")) + " --output o --quality");
    EXPECT_EQ(last.status, 2);
    EXPECT_TRUE(holds(last.err, "--quality needs a value")) << last.err;
    EXPECT_FALSE(fs::exists(path("out")));
    EXPECT_FALSE(fs::exists(path("o")));

    const Result help = run("--help");
    EXPECT_TRUE(holds(help.out, "--quality N")) << help.out;
}

// A tile list nobody can read ends the run, --keep-going or not, before any tile is named
// unlisted; a closed standard output is no place for it either, and the tiles stay whole.
TEST_F(ScriptingTest, ALostTileListEndsTheRunAndNeverReachesATile) {
    const Result broken =
        runIntoBrokenPipe({"grid", "2x1", "--keep-going", "--output", path("broken"),
                           path("in/a.png"), path("in/sub/b.JPG")});
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(holds(broken.err, "tessellor-split: Cannot write to standard output: "))
        << broken.err;
    EXPECT_EQ(names(path("broken")), std::vector<std::string>{});

    const Result open = run("grid 2x1 --output " + quoted(path("open")) + " " + quoted(path("in")));
    ASSERT_EQ(open.status, 0) << open.err;
    const Result closed =
        run("grid 2x1 --output " + quoted(path("closed")) + " " + quoted(path("in")) + " >&-");
    EXPECT_EQ(closed.status, 0) << closed.err;
    EXPECT_EQ(filesIn(path("closed")), filesIn(path("open")));
}

}  // namespace
