// Runs with overlap, padding, dropping, cropping and posters, checked on the files written and
// put back together from the manifest alone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "codecs/output_file.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "codecs/png_encoder.h"
#include "split/split_run.h"
#include "split/tile_plan.h"

namespace tessellor::split {
namespace {

namespace fs = std::filesystem;
using codecs::Raster;

// Every pixel differs from its neighbours, so a tile one pixel off shows.
Raster noise(int width, int height) {
    Raster raster(width, height);
    // The xorshift state must start non-zero: zero would stay zero and leave the whole picture
    // black. The fixed start makes two pictures of one size equal.
    std::uint32_t state = 2463534242u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            std::uint8_t* p = raster.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(state), p[1] = static_cast<std::uint8_t>(state >> 8),
            p[2] = static_cast<std::uint8_t>(state >> 16);
        }
    }
    return raster;
}

// One manifest line. x and y place the tile in the source picture. Width and height cover its
// picture part, so a padded tile's file is larger than they say.
struct Row {
    std::string source, tile;
    int x, y, width, height, row, column;
};

// Splits at bare commas and knows nothing of quoted fields, so the paths must hold no comma, quote
// or line break. A missing file fails the header check and gives no rows.
std::vector<Row> readManifest(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "source,tile,x,y,width,height,row,column");
    std::vector<Row> rows;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        Row row;
        std::string number;
        std::getline(fields, row.source, ',');
        std::getline(fields, row.tile, ',');
        for (int* value : {&row.x, &row.y, &row.width, &row.height, &row.row, &row.column}) {
            std::getline(fields, number, ',');
            *value = std::stoi(number);
        }
        rows.push_back(row);
    }
    return rows;
}

class Quiet : public SplitProgress {
public:
    std::vector<std::string> written;
    void tileWritten(const std::string& path) override { written.push_back(path); }
};

class TileOptionsRunTest : public ::testing::Test {
protected:
    // The process id and the test's name keep tests that run side by side out of each other's
    // files. Process ids come round again, so the folder is emptied first.
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("tessellor-options-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Encodes the raster only if pic.png is not there yet: a second call with another picture
    // returns the path of the first. A test with several pictures has to empty m_dir between them.
    std::string source(const Raster& raster) {
        const fs::path path = m_dir / "pic.png";
        if (!fs::exists(path)) {
            auto file = codecs::OutputFile::createNew(path.string());
            codecs::encodePng(raster, *file);
            file->close();
            file->commit();
        }
        return path.string();
    }

    // Runs `job` into `folder` with its manifest there; returns the tiles reported.
    std::vector<std::string> run(SplitJob job, const std::string& folder, unsigned threads) {
        fs::create_directories(m_dir / folder);
        // The job came in by value, so what is set here does not reach the caller, and one job can
        // run into several folders.
        job.folder = (m_dir / folder).string();
        job.manifestPath = (m_dir / folder / "tiles.csv").string();
        job.encodeThreads = threads;
        Quiet progress;
        runSplit(
            job,
            [](const std::string& path, codecs::Orient orient) {
                return codecs::openPictureRows(path, orient);
            },
            progress);
        return progress.written;
    }

    fs::path m_dir;
};

// Cuts each picture twice, with one thread and with three. The tiles of the first run are checked
// against plan and manifest and laid back over the source, counting how often each pixel is
// covered; the second run has to match the first.
TEST_F(TileOptionsRunTest, TilesPutBackFromTheManifestGiveTheSource) {
    const auto sized = [](int w, int h, EdgeTiles edges, int overlap, bool both) {
        SplitJob job;
        job.layout = DimensionSettings{w, h};
        job.edges = edges;
        job.overlap = overlap;
        job.overlapBothSides = both;
        return job;
    };
    SplitJob padInMargins = sized(64, 48, EdgeTiles::pad, 9, false);
    // Top, bottom, left, right. Of 203 x 157 pixels this leaves 192 x 150: three whole columns of
    // 64, and three rows of 48 with 6 pixels over. Margin pixels beside a tile must come out as
    // padding, not as picture.
    padInMargins.margins = {3, 4, 5, 6};
    SplitJob squares;
    squares.layout = GridSettings{3, 3, true, false};
    squares.cropTo = TileShape{1, 1};
    squares.overlap = 5;
    SplitJob poster;
    poster.paper = PaperSettings{210, 297, 2, 0, 10};
    // 203 x 157 is no multiple of 64 x 48: 11 columns and 13 rows are left over, which the pad and
    // drop cases need to show a difference.
    const struct {
        const char* what;
        SplitJob job;
        int width, height;
    } cases[] = {
        {"padded with overlap", sized(64, 48, EdgeTiles::pad, 9, false), 203, 157},
        {"padded inside the margins", padInMargins, 203, 157},
        {"dropped, overlap both sides", sized(64, 48, EdgeTiles::drop, 7, true), 203, 157},
        {"kept, overlap wider than a tile", sized(20, 16, EdgeTiles::keep, 30, false), 97, 61},
        {"square grid", squares, 203, 157},
        {"poster", poster, 203, 157},
        // Rows of tiles this large stream in bands while the picture decodes.
        {"streamed in bands", sized(700, 500, EdgeTiles::pad, 40, true), 2400, 1300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without an empty folder source() would return the last case's picture, and the manifest
        // left behind would make the run throw.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        const Raster picture = noise(c.width, c.height);
        SplitJob job = c.job;
        job.sources = {source(picture)};
        job.namePattern = "{base}_{row}_{col}";  // fewer than ten rows and columns: no zeros
        const std::vector<std::string> one = run(job, "one", 1);
        const std::vector<std::string> pooled = run(job, "pooled", 3);
        ASSERT_EQ(one.size(), pooled.size());
        const TilePlan plan = planTiles(job, job.sources[0], c.width, c.height);
        const TileRect kept = keptArea(job, c.width, c.height);
        ASSERT_EQ(static_cast<std::int64_t>(one.size()), plan.count);

        const std::vector<Row> rows = readManifest(m_dir / "one" / "tiles.csv");
        ASSERT_EQ(rows.size(), one.size());
        // How many tiles hold each source pixel, row by row. Overlap takes counts past 1, so the
        // check further down asks whether a count is above 0.
        std::vector<int> covered(static_cast<std::size_t>(c.width) * c.height, 0);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            SCOPED_TRACE(row.tile);
            EXPECT_EQ(row.source, job.sources[0]);
            EXPECT_EQ(row.tile, one[i]);
            EXPECT_EQ(fs::path(row.tile).filename(),
                      "pic_" + std::to_string(row.row) + "_" + std::to_string(row.column) + ".png");
            const std::string twin = (m_dir / "pooled" / fs::path(row.tile).filename()).string();
            EXPECT_EQ(codecs::decodePicture(twin).width(), codecs::decodePicture(row.tile).width());
            const Raster tile = codecs::decodePicture(row.tile);
            // The planned rectangle is the size of the file, padding included. In the first case
            // the last column starts at 192: its file is 64 + 9 = 73 wide, of which 203 - 192 = 11
            // are picture and 62 are white.
            const TileRect full = plan.rect(static_cast<std::int64_t>(i));
            ASSERT_EQ(tile.width(), full.width());
            ASSERT_EQ(tile.height(), full.height());
            for (int y = 0; y < tile.height(); ++y) {
                for (int x = 0; x < tile.width(); ++x) {
                    const std::uint8_t* got = tile.pixel(x, y);
                    if (x < row.width && y < row.height) {
                        const std::uint8_t* want = picture.pixel(row.x + x, row.y + y);
                        ASSERT_TRUE(std::equal(got, got + 3, want)) << x << "," << y;
                        ++covered[static_cast<std::size_t>(row.y + y) * c.width + row.x + x];
                    } else {
                        // The bitwise and of the three channels is 255 only if each of them is
                        // 255.
                        ASSERT_EQ(got[0] & got[1] & got[2], 255) << "padding at " << x << "," << y;
                    }
                }
            }
        }
        // Every kept pixel is in some tile, and nothing else is.
        const TileRect area = c.job.edges == EdgeTiles::drop
                                  ? TileRect{kept.left, kept.top, rows.back().x + rows.back().width,
                                             rows.back().y + rows.back().height}
                                  : kept;
        // With drop, the area ends at the last manifest line's tile, the bottom right one, overlap
        // included: 3 * 64 + 7 = 199 columns and 3 * 48 + 7 = 151 rows.
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const bool inside =
                    x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                ASSERT_EQ(covered[static_cast<std::size_t>(y) * c.width + x] > 0, inside)
                    << x << "," << y;
            }
        }
        // The pool writes the same bytes as one thread.
        for (const std::string& path : one) {
            std::ifstream a(path, std::ios::binary);
            std::ifstream b(m_dir / "pooled" / fs::path(path).filename(), std::ios::binary);
            // Both ends are passed to std::equal, so files of different length count as different.
            EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {},
                                   std::istreambuf_iterator<char>(b), {}))
                << path;
        }
    }
}

// run() wants its manifest at out/tiles.csv, where the test has put a file of its own first. The
// run has to fail before it cuts a tile.
TEST_F(TileOptionsRunTest, AManifestIsNeverWrittenOverAFile) {
    SplitJob job;
    job.layout = DimensionSettings{10, 10};
    job.sources = {source(noise(30, 20))};
    fs::create_directories(m_dir / "out");
    { std::ofstream(m_dir / "out" / "tiles.csv") << "mine"; }
    EXPECT_THROW(
        {
            try {
                run(job, "out", 2);
            } catch (const base::Error& error) {
                EXPECT_EQ(std::string(error.what()), "Cannot create the manifest \"" +
                                                         (m_dir / "out" / "tiles.csv").string() +
                                                         "\". File exists");
                // Thrown on so that EXPECT_THROW sees the error; the catch is there to check its
                // text.
                throw;
            }
        },
        base::Error);
    // Nothing was cut, and the file is as it was.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "out"), {}), 1);
    std::ifstream in(m_dir / "out" / "tiles.csv");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

// The 30 x 20 picture makes six tiles, to which "{base}" would give one name. runSplit is called
// directly because run() would set a manifest path, and here nothing at all may appear in the
// folder.
TEST_F(TileOptionsRunTest, ABadNamePatternCutsNothing) {
    SplitJob job;
    job.layout = DimensionSettings{10, 10};
    job.sources = {source(noise(30, 20))};
    job.namePattern = "{base}";
    fs::create_directories(m_dir / "out");
    job.folder = (m_dir / "out").string();
    Quiet progress;
    EXPECT_THROW(runSplit(
                     job,
                     [](const std::string& path, codecs::Orient orient) {
                         return codecs::openPictureRows(path, orient);
                     },
                     progress),
                 base::Error);
    EXPECT_TRUE(fs::is_empty(m_dir / "out"));
}

}  // namespace
}  // namespace tessellor::split
