#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "codecs/codec_table.h"
#include "codecs/output_file.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "split/split_run.h"
#include "support/built_formats.h"

namespace tessellor::split {
namespace {

namespace fs = std::filesystem;
using codecs::Raster;

// Smooth gradients under grain, so that every encoder has real work (GIF quantises and
// dithers, the others compress unevenly).
Raster photoLike(int width, int height) {
    Raster raster(width, height);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = raster.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + grain(random), 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + grain(random), 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp((x + y) % 256 + grain(random), 0, 255));
        }
    }
    return raster;
}

// Writes `raster` in the format of the path's extension, as a tile of that format is written.
void writePicture(const fs::path& path, const Raster& raster) {
    auto file = codecs::OutputFile::createNew(path.string());
    ASSERT_TRUE(file);
    const codecs::Codec& codec = codecs::tileCodecFor(path.extension().string());
    codecs::encodeWhole(*codec.startEncoder({raster.width(), raster.height()}, *file, {}), raster);
    file->commit();
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Recorder : public SplitProgress {
public:
    explicit Recorder(std::size_t cancelAfter) : m_cancelAfter(cancelAfter) {}

    std::vector<std::string> written;
    std::vector<std::string> events;  // pictures started and tiles written, in order

    void pictureStarted(std::size_t index, std::size_t, const std::string&) override {
        events.push_back("picture " + std::to_string(index));
    }
    void tileWritten(const std::string& path) override {
        written.push_back(fs::path(path).filename().string());
        events.push_back(written.back());
    }
    bool cancelRequested() override {
        return m_cancelAfter != 0 && written.size() >= m_cancelAfter;
    }

private:
    std::size_t m_cancelAfter;
};

// What a run left behind: the tiles in the order they were reported, the files in the folder
// with their bytes, and the error it ended with.
struct Outcome {
    std::vector<std::string> reported;
    std::vector<std::string> events;
    std::vector<std::pair<std::string, std::string>> files;
    std::string error;
};

class SplitPoolTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("tessellor-pool-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string source(const std::string& name, const Raster& raster) {
        writePicture(m_dir / name, raster);
        return (m_dir / name).string();
    }

    // Runs `job` into a fresh folder named `folder` with `threads` encoding threads.
    Outcome run(SplitJob job, const std::string& folder, unsigned threads,
                std::size_t cancelAfter = 0) {
        fs::create_directories(m_dir / folder);
        job.folder = (m_dir / folder).string();
        job.encodeThreads = threads;
        Recorder recorder(cancelAfter);
        Outcome outcome;
        try {
            runSplit(
                job,
                [](const std::string& path, codecs::Orient orient) {
                    return codecs::openPictureRows(path, orient);
                },
                recorder);
        } catch (const base::Error& e) {
            // The folder differs between the runs; the rest of the message must not.
            outcome.error = e.what();
            const std::size_t at = outcome.error.find(job.folder);
            if (at != std::string::npos) {
                outcome.error.replace(at, job.folder.size(), "<out>");
            }
        }
        outcome.reported = recorder.written;
        outcome.events = recorder.events;
        for (const auto& entry : fs::directory_iterator(m_dir / folder)) {
            outcome.files.emplace_back(entry.path().filename().string(),
                                       entry.is_directory() ? "<folder>" : readAll(entry.path()));
        }
        std::sort(outcome.files.begin(), outcome.files.end());
        return outcome;
    }

    // Runs `job` with one thread and with pools of several sizes; returns the one-thread run.
    Outcome expectSameOutcome(const SplitJob& job, const std::string& prefix = "",
                              std::size_t cancelAfter = 0) {
        const Outcome one = run(job, prefix + "one", 1, cancelAfter);
        for (unsigned threads : {2u, 3u, 0u}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            const Outcome pooled =
                run(job, prefix + "pooled" + std::to_string(threads), threads, cancelAfter);
            EXPECT_EQ(pooled.events, one.events);
            EXPECT_EQ(pooled.error, one.error);
            EXPECT_EQ(pooled.files.size(), one.files.size());
            for (std::size_t i = 0; i < std::min(one.files.size(), pooled.files.size()); ++i) {
                EXPECT_EQ(pooled.files[i].first, one.files[i].first);
                EXPECT_TRUE(pooled.files[i].second == one.files[i].second)
                    << one.files[i].first << " differs";
            }
        }
        return one;
    }

    fs::path m_dir;
};

TEST_P(SplitPoolTest, PooledTilesAreTheOneThreadTilesByteForByte) {
    const std::string extension = GetParam();
    const Raster picture = photoLike(203, 157);
    // The same base name twice, so the second picture's tiles get " (2)" names.
    const std::string first = source("pic" + extension, picture);
    fs::create_directories(m_dir / "again");
    writePicture(m_dir / "again" / ("pic" + extension), photoLike(97, 61));
    const std::string second = (m_dir / "again" / ("pic" + extension)).string();

    SplitJob grid;
    grid.sources = {first, second};
    grid.margins = {3, 5, 7, 2};
    grid.layout = GridSettings{3, 4, false, true};
    expectSameOutcome(grid);

    // Many small tiles: more than the pool keeps in flight.
    SplitJob dimensions;
    dimensions.sources = {first};
    dimensions.layout = DimensionSettings{23, 19};
    expectSameOutcome(dimensions, "dimensions-");

    // More tiles than are held back for a picture: it is decoded whole before they are written.
    SplitJob tiny;
    tiny.sources = {second};
    tiny.layout = DimensionSettings{4, 1};
    expectSameOutcome(tiny, "tiny-");
}

TEST_P(SplitPoolTest, TilesStreamedInBandsAreTheOneThreadTilesByteForByte) {
    // Rows of tiles this large are encoded band by band while the picture decodes; margins
    // leave rows above and below the tiles that are decoded and dropped.
    const std::string extension = GetParam();
    const std::string picture = source("big" + extension, photoLike(2400, 1300));

    SplitJob grid;
    grid.sources = {picture};
    grid.margins = {37, 61, 5, 11};
    grid.layout = GridSettings{2, 2, false, false};
    expectSameOutcome(grid);

    SplitJob dimensions;
    dimensions.sources = {picture};
    dimensions.layout = DimensionSettings{1100, 700};
    expectSameOutcome(dimensions, "dimensions-");
}

TEST_P(SplitPoolTest, ASourceThatEndsEarlyWritesNoneOfItsTiles) {
    // The file is cut well after its first rows of tiles could have been encoded.
    const std::string extension = GetParam();
    const std::string good = source("good" + extension, photoLike(64, 48));
    const std::string cut = source("cut" + extension, photoLike(2400, 1300));
    const std::uintmax_t size = fs::file_size(cut);
    fs::resize_file(cut, size - size / 5);

    SplitJob job;
    job.sources = {good, cut};
    job.layout = GridSettings{2, 4, false, false};
    const Outcome one = expectSameOutcome(job);
    EXPECT_FALSE(one.error.empty());
    EXPECT_EQ(one.files.size(), 8u);  // the first picture's tiles only
}

TEST_P(SplitPoolTest, AFailingPictureWritesNoneOfItsTilesHoweverItIsCut) {
    // Damage found at the header, half-way and near the end; tiles streamed in bands, read a
    // whole row at a time, and past the open-file limit.
    const std::string extension = GetParam();
    const Raster picture = photoLike(600, 400);
    const std::string whole = source("whole" + extension, picture);
    const std::uintmax_t size = fs::file_size(whole);
    std::vector<std::string> damaged;
    for (const std::uintmax_t keep : {std::uintmax_t{20}, size / 2, size - size / 20}) {
        const std::string cut = source("cut" + std::to_string(keep) + extension, picture);
        fs::resize_file(cut, keep);
        damaged.push_back(cut);
    }
    const std::vector<std::variant<GridSettings, DimensionSettings>> layouts{
        GridSettings{2, 2, false, false}, DimensionSettings{600, 10}, DimensionSettings{9, 7}};
    for (const std::string& cut : damaged) {
        for (std::size_t l = 0; l < layouts.size(); ++l) {
            SCOPED_TRACE(cut + " layout " + std::to_string(l));
            for (const unsigned threads : {1u, 2u}) {
                SplitJob job;
                job.sources = {cut};
                job.layout = layouts[l];
                const std::string folder = "run-" + fs::path(cut).stem().string() + "-" +
                                           std::to_string(l) + "-" + std::to_string(threads);
                const Outcome outcome = run(job, folder, threads);
                EXPECT_FALSE(outcome.error.empty());
                EXPECT_TRUE(outcome.files.empty()) << outcome.files.front().first;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, SplitPoolTest,
                         ::testing::ValuesIn(tessellor::testing::everyTileExtension()),
                         [](const auto& info) { return info.param.substr(1); });

TEST_F(SplitPoolTest, AnEncoderErrorEndsThePooledRunAtTheSameTile) {
    // GIF cannot hold tiles this wide; the error comes from the second picture's first tile.
    SplitJob job;
    job.sources = {source("small.png", photoLike(40, 40)), source("wide.png", Raster(70000, 2))};
    job.layout = GridSettings{1, 2, false, false};
    job.outputExtension = ".gif";
    const Outcome one = expectSameOutcome(job);
    EXPECT_FALSE(one.error.empty());
    EXPECT_EQ(one.files.size(), 2u);
}

TEST_F(SplitPoolTest, ATakenNameFailsThePooledRunLikeTheOneThreadRun) {
    // A folder where the third tile's file must go cannot be created over.
    SplitJob job;
    job.sources = {source("p.png", photoLike(30, 30))};
    job.layout = GridSettings{2, 2, false, false};
    for (const char* folder : {"one", "pooled2", "pooled3", "pooled0"}) {
        fs::create_directories(m_dir / folder / "p-3.png");
    }
    const Outcome one = expectSameOutcome(job);
    EXPECT_NE(one.error.find("Cannot create file"), std::string::npos) << one.error;
    // The tiles named before it are taken back with the picture.
    EXPECT_TRUE(one.reported.empty());
    EXPECT_EQ(one.files, (decltype(one.files){{"p-3.png", "<folder>"}}));
}

TEST_F(SplitPoolTest, ManyPicturesReportWriteAndFailInTheOneThreadOrder) {
    // Small pictures, each cut and its tiles named before the next is opened.
    std::vector<std::string> pictures;
    for (int i = 0; i < 6; ++i) {
        pictures.push_back(source("p" + std::to_string(i) + ".jpg", photoLike(150 + i, 90)));
    }
    std::ofstream(m_dir / "damaged.png") << "not a picture";
    const std::string damaged = (m_dir / "damaged.png").string();
    const std::string cut = source("cut.png", photoLike(300, 200));
    fs::resize_file(cut, fs::file_size(cut) / 2);

    SplitJob job;
    job.layout = GridSettings{3, 2, false, false};
    job.sources = pictures;
    const Outcome all = expectSameOutcome(job, "all-");
    EXPECT_EQ(all.files.size(), 36u);

    // A picture that cannot be opened, or that ends early, fails after the tiles before it.
    for (const std::string& bad : {damaged, cut}) {
        SCOPED_TRACE(bad);
        job.sources = {pictures[0], pictures[1], bad, pictures[2]};
        const std::string prefix = fs::path(bad).stem().string() + "-";
        const Outcome failed = expectSameOutcome(job, prefix);
        EXPECT_FALSE(failed.error.empty());
        EXPECT_EQ(failed.files.size(), 12u);
        EXPECT_EQ(failed.events.back(), "picture 2");
    }

    // Cancel asked while the second picture's tiles are named is seen before the third: whole
    // pictures only.
    job.sources = pictures;
    const Outcome cancelled = expectSameOutcome(job, "cancel-", 8);
    EXPECT_EQ(cancelled.files.size(), 12u);
}

}  // namespace
}  // namespace tessellor::split
