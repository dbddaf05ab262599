/*
 * Runs whole splits on small PNG sources in a temporary folder and checks the tiles on disk, their
 * names, their order and the way a run ends. A test draws its sources with source(), builds a
 * SplitJob with job() and hands it to run(), which calls runSplit() with a Recorder listening. The
 * recorder gathers the reported paths and can ask for a cancel. Since pattern() puts each pixel's
 * position into its colour, expectTile() can decode a tile and tell which source rectangle it
 * holds.
 */
#include "split/split_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "codecs/output_file.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "codecs/png_encoder.h"

namespace tessellor::split {
namespace {

namespace fs = std::filesystem;
using codecs::Raster;

// A picture whose every pixel tells where it is: red = x, green = y, blue = a seed.
Raster pattern(int width, int height, std::uint8_t seed) {
    Raster raster(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = raster.pixel(x, y);
            // The cast keeps the low eight bits, so positions repeat after 256 pixels: x = 260
            // would look like x = 4. The sources here are at most 250 pixels a side, which keeps
            // each coordinate unambiguous.
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = seed;
        }
    }
    return raster;
}

void writePng(const fs::path& path, const Raster& raster) {
    // Names such as "a/x.png" put a source in a subfolder, which has to exist before the file is
    // created.
    fs::create_directories(path.parent_path());
    auto file = codecs::OutputFile::createNew(path.string());
    // A failed ASSERT returns from this helper only; the calling test carries on without its
    // source.
    ASSERT_TRUE(file);
    codecs::encodePng(raster, *file);
    file->close();
    file->commit();
}

// Keeps what runSplit() reports, in call order. Full paths go into written and started; renamed
// holds bare file names, so they compare without the temporary folder.
class Recorder : public SplitProgress {
public:
    std::vector<std::string> written;
    std::vector<std::pair<std::string, std::string>> renamed;  // planned, written
    std::vector<std::string> started;
    // written.size() cannot reach this default, so a recorder left as it is does not ask for a
    // cancel.
    std::size_t cancelAfter = SIZE_MAX;

    void pictureStarted(std::size_t, std::size_t, const std::string& path) override {
        started.push_back(path);
    }
    void tileWritten(const std::string& path) override { written.push_back(path); }
    void tileRenamed(const std::string& planned, const std::string& path) override {
        renamed.emplace_back(fs::path(planned).filename().string(),
                             fs::path(path).filename().string());
    }
    // Counts tiles, not pictures: with cancelAfter = 3 the answer turns true inside a picture of
    // four tiles and stays true.
    bool cancelRequested() override { return written.size() >= cancelAfter; }
};

class SplitRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run side by side in separate
        // processes out of each other's folders.
        m_dir = fs::temp_directory_path() /
                ("tessellor-split-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        // Sources are written beside "out", not into it, so outputFiles() sees only what the run
        // left there.
        fs::create_directories(m_dir / "out");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // The default seed equals the one expectTile() assumes; a test that passes its own seed must
    // pass it to both.
    std::string source(const std::string& name, int width, int height, std::uint8_t seed = 7) {
        writePng(m_dir / name, pattern(width, height, seed));
        return (m_dir / name).string();
    }

    SplitJob job(std::vector<std::string> sources,
                 std::variant<GridSettings, DimensionSettings> layout) {
        SplitJob j;
        j.sources = std::move(sources);
        j.folder = (m_dir / "out").string();
        j.layout = layout;
        return j;
    }

    std::vector<std::string> run(const SplitJob& j, Recorder& recorder) {
        runSplit(
            j,
            [](const std::string& path, codecs::Orient orient) {
                return codecs::openPictureRows(path, orient);
            },
            recorder);
        // Not reached when runSplit() throws. Tests that expect an error look at the recorder or
        // at outputFiles() instead.
        return names(recorder.written);
    }

    std::vector<std::string> names(const std::vector<std::string>& paths) {
        std::vector<std::string> result;
        for (const auto& p : paths)
            result.push_back(fs::path(p).filename().string());
        return result;
    }

    std::vector<std::string> outputFiles() {
        std::vector<std::string> result;
        for (const auto& e : fs::directory_iterator(m_dir / "out"))
            result.push_back(e.path().filename().string());
        // Directory iteration has no fixed order. The sort is by text, so "x-10.png" would come
        // before "x-2.png".
        std::sort(result.begin(), result.end());
        return result;
    }

    // Checks that a tile holds exactly the source rectangle.
    void expectTile(const std::string& name, const TileRect& rect, std::uint8_t seed = 7) {
        SCOPED_TRACE(name);
        const Raster tile = codecs::decodePicture(m_dir / "out" / name);
        // The rectangle's right and bottom are exclusive: {10, 4, 38, 39} is a tile of 28 x 35
        // pixels.
        ASSERT_EQ(tile.width(), rect.width());
        ASSERT_EQ(tile.height(), rect.height());
        for (int y = 0; y < tile.height(); ++y) {
            for (int x = 0; x < tile.width(); ++x) {
                const std::uint8_t* p = tile.pixel(x, y);
                ASSERT_EQ(p[0], static_cast<std::uint8_t>(rect.left + x)) << x << "," << y;
                ASSERT_EQ(p[1], static_cast<std::uint8_t>(rect.top + y)) << x << "," << y;
                ASSERT_EQ(p[2], seed);
            }
        }
    }

    fs::path m_dir;
};

TEST_F(SplitRunTest, GridTilesHoldTheirSourceRectanglesInOrder) {
    // The usable area is 85 x 70, from (10, 4) to (95, 74). A column is 85 / 3 rounded to 28 and
    // the last takes the remaining 29; a row is 35. Inverse numbering gives the top-left tile,
    // still written first, number 6. The upper-case extension comes out in lower case.
    SplitJob j = job({source("pic.PNG", 100, 80)}, GridSettings{3, 2, false, true});
    j.margins = {4, 6, 10, 5};
    Recorder recorder;
    EXPECT_EQ(run(j, recorder), (std::vector<std::string>{"pic-6.png", "pic-5.png", "pic-4.png",
                                                          "pic-3.png", "pic-2.png", "pic-1.png"}));
    expectTile("pic-6.png", {10, 4, 38, 39});
    expectTile("pic-4.png", {66, 4, 95, 39});
    expectTile("pic-1.png", {66, 39, 95, 74});
    EXPECT_TRUE(recorder.renamed.empty());
}

TEST_F(SplitRunTest, NumberingAndPaddingRestartForEachPicture) {
    const std::string first = source("a/x.png", 20, 50, 1);
    const std::string second = source("b/x.png", 30, 30, 2);
    // Ten tiles per picture make the numbers two digits wide, and both pictures plan the names
    // x-01 to x-10, so all ten of the second have to be renamed.
    SplitJob j = job({first, second}, GridSettings{2, 5, true, false});
    Recorder recorder;
    const auto written = run(j, recorder);
    ASSERT_EQ(written.size(), 20u);
    EXPECT_EQ(written.front(), "x-01.png");
    EXPECT_EQ(written[9], "x-10.png");
    EXPECT_EQ(written[10], "x-01 (2).png");  // same base name from another folder
    expectTile("x-01 (2).png", {0, 0, 15, 6}, 2);
    ASSERT_EQ(recorder.renamed.size(), 10u);
    EXPECT_EQ(recorder.renamed.front(), std::make_pair(std::string("x-01.png"), written[10]));
    EXPECT_EQ(recorder.renamed.back(), std::make_pair(std::string("x-10.png"), written[19]));

    // A second run into the same folder, without padding and in a 3 x 3 grid.
    j.sources = {second};
    j.layout = GridSettings{3, 3, false, false};
    // Unpadded "x-1.png" does not clash with the "x-01.png" left by the first run, so no " (2)" is
    // added.
    j.numberPadding = false;
    Recorder again;
    const auto next = run(j, again);
    EXPECT_EQ(next.front(), "x-1.png");
    EXPECT_EQ(next.back(), "x-9.png");
}

TEST_F(SplitRunTest, DimensionTilesCoverTheUsableArea) {
    SplitJob j = job({source("wide.png", 250, 120)}, DimensionSettings{100, 100});
    // Leaves 220 x 115 usable pixels from (10, 5): columns of 100, 100 and 20, rows of 100 and 15.
    // Tile 3 is the narrow end of the first row, tile 4 the start of the low second row.
    j.margins = {5, 0, 10, 20};
    Recorder recorder;
    EXPECT_EQ(run(j, recorder),
              (std::vector<std::string>{"wide-1.png", "wide-2.png", "wide-3.png", "wide-4.png",
                                        "wide-5.png", "wide-6.png"}));
    expectTile("wide-3.png", {210, 5, 230, 105});
    expectTile("wide-4.png", {10, 105, 110, 120});
}

// Hundreds of tiles wait in one shared file of the picture until they are named; each still
// comes out holding its own rectangle.
TEST_F(SplitRunTest, ThousandsOfTilesComeOutWhole) {
    const std::string picture = source("many.png", 150, 140);
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        // Tiles left by the previous pass would occupy the names and turn this pass's tiles into
        // renamed ones.
        fs::remove_all(m_dir / "out");
        fs::create_directories(m_dir / "out");
        SplitJob j = job({picture}, DimensionSettings{5, 3});
        j.encodeThreads = threads;
        Recorder recorder;
        const std::vector<std::string> written = run(j, recorder);
        // 150 / 5 gives 30 columns; 140 / 3 gives 46 full rows and one of 2 pixels, so 47 rows.
        ASSERT_EQ(written.size(), 30u * 47u);
        expectTile(written.front(), {0, 0, 5, 3});
        // Index 700 is column 10 of row 23, both from zero, so its rectangle is {50, 69, 55, 72}.
        expectTile(written[700],
                   {5 * (700 % 30), 3 * (700 / 30), 5 * (700 % 30) + 5, 3 * (700 / 30) + 3});
        expectTile(written.back(), {145, 138, 150, 140});
        // The folder must hold one file per reported tile: a temporary file left behind would
        // raise the count, two tiles under one name would lower it.
        EXPECT_EQ(outputFiles().size(), written.size());
    }
}

TEST_F(SplitRunTest, DimensionSplitSkipsPicturesWithoutUsableArea) {
    SplitJob j =
        job({source("small.png", 10, 10), source("big.png", 40, 10)}, DimensionSettings{20, 20});
    // The left margin of 15 is wider than small.png, which yields no tiles and no error. big.png
    // keeps 25 columns of pixels, cut into 20 and 5.
    j.margins = {0, 0, 15, 0};
    Recorder recorder;
    EXPECT_EQ(run(j, recorder), (std::vector<std::string>{"big-1.png", "big-2.png"}));
    expectTile("big-2.png", {35, 0, 40, 10});
}

TEST_F(SplitRunTest, GridOfTilesWithoutSizeStopsBeforeThatPicture) {
    const std::string good = source("good.png", 30, 30);
    // Two pixels over three columns round to 1 each, so the first two use up the width and the
    // third is left with 0.
    const std::string thin = source("thin.png", 2, 30);
    const std::string later = source("later.png", 30, 30);
    Recorder recorder;
    try {
        run(job({good, thin, later}, GridSettings{3, 1, false, false}), recorder);
        FAIL() << "expected an error";
    } catch (const base::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot cut \"" + thin +
                      "\" into 3 x 1 tiles: its usable area of 2 x 30 pixels "
                      "leaves tiles without width or height.");
    }
    EXPECT_EQ(outputFiles(), (std::vector<std::string>{"good-1.png", "good-2.png", "good-3.png"}));
}

TEST_F(SplitRunTest, AnErrorPartWayKeepsEarlierTilesAndWritesNothingAfter) {
    const std::string good = source("good.png", 8, 8);
    const std::string broken = (m_dir / "broken.png").string();
    // The bytes start with a genuine PNG signature, so the file passes for a PNG by its first
    // bytes and fails on what follows.
    std::ofstream(broken) << "\x89PNG\r\n\x1a\nnot really";
    Recorder recorder;
    EXPECT_THROW(
        run(job({good, broken, source("after.png", 8, 8)}, GridSettings{2, 1, false, false}),
            recorder),
        base::Error);
    EXPECT_EQ(outputFiles(), (std::vector<std::string>{"good-1.png", "good-2.png"}));
}

TEST_F(SplitRunTest, CancelKeepsThePicturesCutBeforeItWhole) {
    Recorder recorder;
    // The cancel is already wanted when the third tile of p.png is reported, yet its fourth tile
    // must still appear. The run stops at q.png, and the exception names that picture.
    recorder.cancelAfter = 3;
    const std::string second = source("q.png", 40, 40);
    try {
        run(job({source("p.png", 40, 40), second}, GridSettings{2, 2, false, false}), recorder);
        ADD_FAILURE() << "not cancelled";
    } catch (const SplitCancelled& stopped) {
        EXPECT_EQ(stopped.picture(), second);
    }
    EXPECT_EQ(outputFiles(),
              (std::vector<std::string>{"p-1.png", "p-2.png", "p-3.png", "p-4.png"}));
}

// The folder goes away once the first picture is reported (removed by another program): the
// next picture fails with the system's reason, and the run neither recreates the folder nor
// goes on.
TEST_F(SplitRunTest, AnOutputFolderThatDisappearsStopsTheRunWithTheSystemsReason) {
    class FolderRemover : public Recorder {
    public:
        explicit FolderRemover(fs::path folder) : m_folder(std::move(folder)) {}
        void tileWritten(const std::string& path) override {
            // The base class still has to record the tile, because the count of 16 below is read
            // from written.
            Recorder::tileWritten(path);
            fs::remove_all(m_folder);
        }

    private:
        fs::path m_folder;
    };
    const std::string picture = source("p.png", 40, 40);
    for (const unsigned threads : {1u, 0u}) {
        SCOPED_TRACE(threads);
        // The previous pass ended with the folder gone, and the run is expected not to create it
        // itself.
        fs::create_directories(m_dir / "out");
        SplitJob j = job({picture, picture}, GridSettings{4, 4, false, false});
        j.encodeThreads = threads;
        FolderRemover remover(m_dir / "out");
        try {
            run(j, remover);
            ADD_FAILURE() << "the run went on without its folder";
        } catch (const SplitCancelled&) {
            ADD_FAILURE() << "a failure is no cancel";
        } catch (const base::Error& error) {
            EXPECT_NE(std::string(error.what()).find(std::strerror(ENOENT)), std::string::npos)
                << error.what();
        }
        // The folder vanishes at the first report, but the other fifteen tiles of the first
        // picture are still reported; only the second picture fails.
        EXPECT_EQ(remover.written.size(), 16u);
        EXPECT_FALSE(fs::exists(m_dir / "out"));
    }
}

TEST_F(SplitRunTest, OutputFormatCanBeChosen) {
    SplitJob j = job({source("p.png", 9, 9)}, GridSettings{1, 1, false, false});
    // The source is a PNG, so the .bmp name can only come from this setting. BMP tiles keep exact
    // pixel values, which expectTile() relies on.
    j.outputExtension = ".bmp";
    Recorder recorder;
    EXPECT_EQ(run(j, recorder), std::vector<std::string>{"p-1.bmp"});
    expectTile("p-1.bmp", {0, 0, 9, 9});
}

}  // namespace
}  // namespace tessellor::split
