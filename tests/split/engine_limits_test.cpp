// The engine at the limits of the process: open files, memory and cancel, each tried in a child
// process so that a limit set for it, or a hang, cannot touch the other tests.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../codecs/child_process.h"
#include "codecs/picture_rows.h"
#include "split/split_run.h"

namespace tessellor::split {
namespace {

namespace fs = std::filesystem;

// A picture made as it is read, so that a large one costs no memory of the test's own.
class GradientRows : public codecs::PictureRows {
public:
    GradientRows(int width, int height, std::atomic<int>* rowsRead = nullptr)
        : m_width(width), m_height(height), m_rowsRead(rowsRead) {}
    int width() const override { return m_width; }
    int height() const override { return m_height; }
    void read(std::uint8_t* first, std::size_t stride, int count) override {
        for (int row = 0; row < count; ++row, ++m_y) {
            std::uint8_t* pixel = first + stride * static_cast<std::size_t>(row);
            for (int x = 0; x < m_width; ++x, pixel += 3) {
                pixel[0] = static_cast<std::uint8_t>(x);
                pixel[1] = static_cast<std::uint8_t>(m_y);
                pixel[2] = static_cast<std::uint8_t>((x ^ m_y) * 7);
            }
        }
        if (m_rowsRead)
            m_rowsRead->store(m_y);
    }

private:
    int m_width;
    int m_height;
    int m_y = 0;
    std::atomic<int>* m_rowsRead;
};

struct Size {
    int width;
    int height;
};

PictureOpener gradients(Size size, std::atomic<int>* rowsRead = nullptr) {
    return [=](const std::string&, codecs::Orient) {
        return std::make_unique<GradientRows>(size.width, size.height, rowsRead);
    };
}

class Cancelling : public SplitProgress {
public:
    explicit Cancelling(std::function<bool()> when) : m_when(std::move(when)) {}
    bool cancelRequested() override { return m_when(); }

private:
    std::function<bool()> m_when;
};

class EngineLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("tessellor-limits-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    SplitJob job(const std::string& name, std::variant<GridSettings, DimensionSettings> layout,
                 const std::string& extension) {
        SplitJob job;
        job.sources = {(m_dir / name).string()};
        job.folder = m_dir.string();
        job.layout = layout;
        job.outputExtension = extension;
        job.encodeThreads = 2;
        return job;
    }

    // Runs `job` and says how it ended: "done" or its error.
    static std::string outcome(const SplitJob& job, const PictureOpener& open,
                               SplitProgress&& progress = SplitProgress()) {
        try {
            runSplit(job, open, progress);
            return "done";
        } catch (const SplitCancelled& stopped) {
            return "stopped while cutting " + fs::path(stopped.picture()).filename().string();
        } catch (const std::exception& error) {
            return error.what();
        }
    }

    // The files in the output folder, hidden ones included.
    std::size_t fileCount() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            count += entry.is_regular_file() ? 1 : 0;
        }
        return count;
    }

    fs::path m_dir;
};

// A sanitizer's allocator keeps freed memory aside and ends the process on an allocation it
// cannot make, as it means to: limits of memory are tried in ordinary builds.
#if defined(TESSELLOR_SANITIZE)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "memory limits are tried without sanitizers"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

// A child that hangs is ended by its alarm, which the test reports as an abnormal end.
void endIfHung() {
    ::alarm(120);
}

TEST_F(EngineLimitsTest, ARowOfAThousandTilesNeedsNoMoreFilesThanTheLimit) {
    // One row of 1,024 tiles; GIF holds two files a tile while its rows come in pieces.
    for (const char* extension : {".gif", ".webp", ".jxl", ".png"}) {
        SCOPED_TRACE(extension);
        const SplitJob split = job("wide.png", DimensionSettings{32, 32}, extension);
        const std::string result = test_support::inChild([&] {
            endIfHung();
            const rlimit files{256, 256};
            ::setrlimit(RLIMIT_NOFILE, &files);
            return outcome(split, gradients({32768, 32}));
        });
        EXPECT_EQ(result, "done");
        EXPECT_EQ(fileCount(), 1024u);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
}

TEST_F(EngineLimitsTest, AWideRowOfTallTilesIsCutInGroupsWithinMemoryAndFiles) {
    // 180 MB a row of tiles, and 2,000 encoders to stream it: neither fits, so the row goes
    // to a group of tiles at a time.
    SKIP_UNDER_SANITIZERS();
    const SplitJob split = job("tall.png", DimensionSettings{10, 3000}, ".png");
    const std::string result = test_support::inChild([&] {
        endIfHung();
        const rlimit files{256, 256};
        ::setrlimit(RLIMIT_NOFILE, &files);
        test_support::limitDataGrowth(150u << 20);
        return outcome(split, gradients({20000, 3000}));
    });
    EXPECT_EQ(result, "done");
    EXPECT_EQ(fileCount(), 2000u);
}

// What the two encoding threads' stacks take of a data limit. A band, an encoder or its buffer
// may be what cannot be had; each ends the picture the same way.
constexpr std::uint64_t kThreadStacks = 20u << 20;

// Each way of reading a row of tiles, with too little memory for its bands or encoders: the
// picture ends with an error, nothing waits for ever, and no tile is left.
TEST_F(EngineLimitsTest, RunningOutOfMemoryEndsThePictureInEveryWayOfReadingARow) {
    SKIP_UNDER_SANITIZERS();
    struct Case {
        const char* way;
        Size picture;
        std::variant<GridSettings, DimensionSettings> layout;
        std::uint64_t memory;
    };
    const Case cases[] = {
        {"streamed", {6000, 3000}, GridSettings{3, 1, false, false}, 2u << 20},
        {"whole", {4000, 1000}, DimensionSettings{10, 1000}, 6u << 20},
        {"grouped", {20000, 3000}, DimensionSettings{10, 3000}, 16u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        const SplitJob split = job("big.jpg", c.layout, ".jpg");
        const std::string result = test_support::inChild([&] {
            endIfHung();
            test_support::limitDataGrowth(kThreadStacks + c.memory);
            return outcome(split, gradients(c.picture));
        });
        EXPECT_EQ(result, "Not enough memory to cut \"" + split.sources[0] + "\".");
        EXPECT_EQ(fileCount(), 0u);
    }
}

TEST_F(EngineLimitsTest, CancelIsSeenWithinABandAndKeepsNoTileOfThePictureBeingCut) {
    std::atomic<int> rowsRead{0};
    const int cancelAt = 500;
    SplitJob split = job("first.png", GridSettings{2, 2, false, false}, ".jpg");
    split.sources.push_back((m_dir / "second.png").string());
    // The first picture is small and read whole; the second is cancelled part-way.
    int pictures = 0;
    const PictureOpener open = [&](const std::string& path, codecs::Orient orient) {
        ++pictures;
        return pictures == 1 ? gradients({64, 64})(path, orient)
                             : gradients({6000, 3000}, &rowsRead)(path, orient);
    };
    for (const auto& layout : std::vector<std::variant<GridSettings, DimensionSettings>>{
             GridSettings{3, 1, false, false}, DimensionSettings{10, 3000}}) {
        rowsRead = 0;
        pictures = 0;
        SplitJob both = split;
        both.layout = layout;
        const std::string result =
            outcome(both, open, Cancelling([&] { return rowsRead.load() >= cancelAt; }));
        EXPECT_EQ(result, "stopped while cutting second.png");
        EXPECT_LT(rowsRead.load(), cancelAt + 64);
        std::size_t firstTiles = 0;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            const std::string name = entry.path().filename().string();
            firstTiles += name.rfind("first-", 0) == 0 ? 1 : 0;
            EXPECT_EQ(name.rfind("second", 0), std::string::npos) << name;
        }
        EXPECT_EQ(firstTiles, std::get_if<GridSettings>(&layout) ? 3u : 7u);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
}

// Rows shared by two rows of tiles beyond the memory kept for them (3,000 rows of 6,000 bytes
// here) wait in a file: the tiles are the picture's pixels all the same.
TEST_F(EngineLimitsTest, ALargeOverlapIsKeptOnDiskAndCutExactly) {
    SplitJob split = job("tall.png", GridSettings{1, 2, false, false}, ".png");
    split.overlap = 3000;
    ASSERT_EQ(outcome(split, gradients({2000, 8000})), "done");
    const struct {
        const char* name;
        int top;
        int height;
    } tiles[] = {{"tall-1.png", 0, 7000}, {"tall-2.png", 4000, 4000}};
    for (const auto& tile : tiles) {
        SCOPED_TRACE(tile.name);
        auto rows = codecs::openPictureRows((m_dir / tile.name).string(), codecs::Orient::AsStored);
        ASSERT_EQ(rows->width(), 2000);
        ASSERT_EQ(rows->height(), tile.height);
        std::vector<std::uint8_t> expected(2000 * 3);
        std::vector<std::uint8_t> row(2000 * 3);
        GradientRows source(2000, 8000);
        for (int y = 0; y < tile.top; ++y)
            source.read(expected.data(), expected.size(), 1);
        int wrong = 0;
        for (int y = 0; y < tile.height; ++y) {
            source.read(expected.data(), expected.size(), 1);
            rows->read(row.data(), row.size(), 1);
            wrong += row != expected;
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
}  // namespace tessellor::split
