// JPEG tiles of a JPEG source: cut in the DCT domain where they start on its block grid,
// encoded at its sampling elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "codecs/jpeg_source_cut.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "split/split_run.h"
#include "split/tile_plan.h"
#include "split/tile_readout.h"
#include "support/temp_dir.h"
#include "support/uncuttable_jpegs.h"

namespace tessellor::split {
namespace {

namespace fs = std::filesystem;

struct Sampling {
    const char* name;
    int h;
    int v;
};

struct JpegParam {
    Sampling sampling;
    bool progressive;
};

std::string paramName(const ::testing::TestParamInfo<JpegParam>& info) {
    return std::string(info.param.sampling.name) +
           (info.param.progressive ? "_progressive" : "_baseline");
}

struct ThrowingErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void jumpOut(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ThrowingErrors*>(info->err)->jump, 1);
}

// A source with detail in every channel, so that chroma sampling and block edges show.
std::vector<std::uint8_t> sourcePixels(int width, int height) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const auto x = static_cast<int>(i / 3 % static_cast<std::size_t>(width));
        const auto y = static_cast<int>(i / 3 / static_cast<std::size_t>(width));
        const double wave = 100 * std::sin(x * 0.3 + (i % 3) * 2.0) + 60 * std::cos(y * 0.21);
        rgb[i] = static_cast<std::uint8_t>(std::clamp(128 + wave + (noise >> 28), 0.0, 255.0));
    }
    return rgb;
}

void writeJpeg(const fs::path& path, int width, int height, const JpegParam& param,
               int quality = 85) {
    const std::vector<std::uint8_t> rgb = sourcePixels(width, height);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct cinfo{};
    ThrowingErrors errors{};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpOut;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        std::fclose(file);
        FAIL() << "libjpeg failed";
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = param.sampling.h;
    cinfo.comp_info[0].v_samp_factor = param.sampling.v;
    if (param.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[cinfo.next_scanline * 3u * width]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

// What a JPEG file is, read by libjpeg itself: its coding and its pixels decoded with plain
// (box) upsampling, which gives every pixel from its own blocks only.
struct Decoded {
    int width = 0;
    int height = 0;
    int hSamp = 0;
    int vSamp = 0;
    bool progressive = false;
    std::vector<std::uint16_t> lumaTable;
    std::vector<std::uint8_t> rgb;  // or Y, Cb and Cr when decoded so
};

Decoded decodeJpeg(const fs::path& path, J_COLOR_SPACE space = JCS_RGB) {
    Decoded out;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (!file)
        return out;
    jpeg_decompress_struct info{};
    ThrowingErrors errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jumpOut;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        ADD_FAILURE() << "libjpeg failed on " << path;
        return Decoded{};
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    out.width = static_cast<int>(info.image_width);
    out.height = static_cast<int>(info.image_height);
    out.hSamp = info.comp_info[0].h_samp_factor;
    out.vSamp = info.comp_info[0].v_samp_factor;
    out.progressive = info.progressive_mode;
    out.lumaTable.assign(info.quant_tbl_ptrs[0]->quantval, info.quant_tbl_ptrs[0]->quantval + 64);
    info.out_color_space = space;
    info.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&info);
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &out.rgb[info.output_scanline * 3u * out.width];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return out;
}

// The file libjpeg itself writes from a JPEG's coefficients: its Huffman tables made by its own
// second pass (or its progression's), everything else copied.
std::vector<std::uint8_t> rewrittenByLibjpeg(const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (!file)
        return {};
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    ThrowingErrors inErrors{};
    ThrowingErrors outErrors{};
    in.err = jpeg_std_error(&inErrors.base);
    out.err = jpeg_std_error(&outErrors.base);
    inErrors.base.error_exit = outErrors.base.error_exit = jumpOut;
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    if (setjmp(inErrors.jump) != 0 || setjmp(outErrors.jump) != 0) {
        jpeg_destroy_compress(&out);
        jpeg_destroy_decompress(&in);
        std::fclose(file);
        std::free(bytes);
        ADD_FAILURE() << "libjpeg failed on " << path;
        return {};
    }
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_stdio_src(&in, file);
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    jpeg_copy_critical_parameters(&in, &out);
    if (in.progressive_mode)
        jpeg_simple_progression(&out);
    else
        out.optimize_coding = TRUE;
    jpeg_mem_dest(&out, &bytes, &size);
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    std::vector<std::uint8_t> result(bytes, bytes + size);
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::fclose(file);
    std::free(bytes);
    return result;
}

std::vector<std::uint8_t> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The file at `path` with an EXIF block stating `orientation` after its SOI marker.
void writeOriented(const fs::path& path, const fs::path& from, int orientation) {
    std::vector<std::uint8_t> bytes = bytesOf(from);
    const auto o = static_cast<std::uint8_t>(orientation);
    const std::vector<std::uint8_t> exif = {
        0xFF, 0xE1, 0,    34,   'E', 'x', 'i', 'f', 0, 0,              // APP1 of 34 bytes
        'I',  'I',  42,   0,    8,   0,   0,   0,                      // TIFF, first directory at 8
        1,    0,    0x12, 0x01, 3,   0,   1,   0,   0, 0, o, 0, 0, 0,  // Orientation
        0,    0,    0,    0};
    bytes.insert(bytes.begin() + 2, exif.begin(), exif.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// How the stored picture's axes lie in the upright one for an EXIF orientation.
struct Orientation {
    bool transpose;  // upright x runs along stored y
    bool mirrorX;    // stored x counted from its right
    bool mirrorY;    // stored y counted from its bottom
};

Orientation orientationOf(int orientation) {
    return {orientation >= 5, orientation == 2 || orientation == 3 || orientation >= 7,
            orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7};
}

// The stored pixels as viewers show them.
Decoded upright(const Decoded& stored, int orientation) {
    const Orientation o = orientationOf(orientation);
    Decoded out = stored;
    if (o.transpose)
        std::swap(out.width, out.height);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = o.transpose ? y : x;
            int sy = o.transpose ? x : y;
            sx = o.mirrorX ? stored.width - 1 - sx : sx;
            sy = o.mirrorY ? stored.height - 1 - sy : sy;
            std::memcpy(&out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3],
                        &stored.rgb[(static_cast<std::size_t>(sy) * stored.width + sx) * 3], 3);
        }
    }
    return out;
}

// The largest difference of a sample of `tile` from the same rectangle of `picture`.
int largestDifference(const Decoded& picture, const Decoded& tile, int left, int top) {
    int most = 0;
    for (int y = 0; y < tile.height; ++y) {
        for (int x = 0; x < tile.width * 3; ++x) {
            const int s =
                picture.rgb[(static_cast<std::size_t>(top + y) * picture.width + left) * 3 + x];
            const int t = tile.rgb[static_cast<std::size_t>(y) * tile.width * 3 + x];
            most = std::max(most, std::abs(s - t));
        }
    }
    return most;
}

int shell(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str());
}

// Whether two files decode to the same pixels.
bool decodeAlike(const fs::path& a, const fs::path& b) {
    const codecs::Raster first = codecs::decodePicture(a);
    const codecs::Raster second = codecs::decodePicture(b);
    if (first.width() != second.width() || first.height() != second.height())
        return false;
    for (int y = 0; y < first.height(); ++y) {
        if (std::memcmp(first.row(y), second.row(y), static_cast<std::size_t>(first.width()) * 3))
            return false;
    }
    return true;
}

// jpegtran's own turn of the blocks that the upright tile at `rect` shows: the stored rectangle
// they lie in, widened on each mirrored axis to its MCU edge, cropped out, turned with -perfect
// (which refuses partial MCUs where they would move), and the tile cropped from its top left.
void jpegtranTurn(const fs::path& stored, int orientation, const char* turn, int width, int height,
                  int mcuWidth, int mcuHeight, TileRect rect, const fs::path& out) {
    const Orientation o = orientationOf(orientation);
    const int across = o.transpose ? rect.top : rect.left;
    const int acrossLength = o.transpose ? rect.height() : rect.width();
    const int down = o.transpose ? rect.left : rect.top;
    const int downLength = o.transpose ? rect.width() : rect.height();
    const int right = o.mirrorX ? width - across : across + acrossLength;
    const int bottom = o.mirrorY ? height - down : down + downLength;
    const int left = o.mirrorX ? (right - acrossLength) / mcuWidth * mcuWidth : across;
    const int top = o.mirrorY ? (bottom - downLength) / mcuHeight * mcuHeight : down;
    const fs::path cropped = out.parent_path() / "cropped.jpg";
    const fs::path turned = out.parent_path() / "turned.jpg";
    ASSERT_EQ(shell("jpegtran -crop " + std::to_string(right - left) + "x" +
                    std::to_string(bottom - top) + "+" + std::to_string(left) + "+" +
                    std::to_string(top) + " -outfile " + cropped.string() + " " + stored.string()),
              0);
    ASSERT_EQ(shell("jpegtran -perfect " + std::string(turn) + " -outfile " + turned.string() +
                    " " + cropped.string()),
              0);
    ASSERT_EQ(shell("jpegtran -crop " + std::to_string(rect.width()) + "x" +
                    std::to_string(rect.height()) + "+0+0 -outfile " + out.string() + " " +
                    turned.string()),
              0);
}

class Counter : public SplitProgress {
public:
    std::vector<std::string> written;
    std::vector<std::string> lossless;
    void tileWritten(const std::string& path) override { written.push_back(path); }
    void tileLossless(const std::string& path) override { lossless.push_back(path); }
};

class LosslessJpegTest : public ::testing::TestWithParam<JpegParam> {
protected:
    void SetUp() override {
        m_dir =
            fs::temp_directory_path() / ("tessellor-lossless-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "out");
        m_source = (m_dir / "photo.jpg").string();
        writeJpeg(m_source, kWidth, kHeight, GetParam());
    }
    void TearDown() override { fs::remove_all(m_dir); }

    SplitJob job(std::variant<GridSettings, DimensionSettings> layout) const {
        SplitJob j;
        j.sources = {m_source};
        j.folder = (m_dir / "out").string();
        j.layout = layout;
        j.numberPadding = false;
        return j;
    }

    Counter run(const SplitJob& j) {
        Counter counter;
        runSplit(
            j,
            [](const std::string& path, codecs::Orient orient) {
                return codecs::openPictureRows(path, orient);
            },
            counter);
        return counter;
    }

    // The tile decoded is the rectangle of the source decoded, pixel for pixel.
    static void expectSameRectangle(const Decoded& source, const Decoded& tile, int left, int top) {
        for (int y = 0; y < tile.height; ++y) {
            for (int x = 0; x < tile.width * 3; ++x) {
                const auto s = source.rgb[(static_cast<std::size_t>(top + y) * source.width +
                                           static_cast<std::size_t>(left)) *
                                              3 +
                                          x];
                const auto t = tile.rgb[static_cast<std::size_t>(y) * tile.width * 3 + x];
                if (s != t) {
                    FAIL() << "pixel " << x / 3 << "," << y << " differs: " << int(s) << " vs "
                           << int(t);
                }
            }
        }
    }

    static constexpr int kWidth = 100;  // no multiple of a block: the last ones are partial
    static constexpr int kHeight = 70;
    fs::path m_dir;
    std::string m_source;
};

TEST_P(LosslessJpegTest, TilesOnTheGridKeepEveryCoefficient) {
    // 32 px tiles start on every grid (8 or 16); the last column and row end mid-block.
    const Counter counter = run(job(DimensionSettings{32, 32}));
    ASSERT_EQ(counter.written.size(), 12u);
    EXPECT_EQ(counter.lossless, counter.written);
    const Decoded source = decodeJpeg(m_source);
    const bool jpegtran = std::system("command -v jpegtran >/dev/null 2>&1") == 0;
    for (int i = 0; i < 12; ++i) {
        const int left = i % 4 * 32;
        const int top = i / 4 * 32;
        SCOPED_TRACE("tile " + std::to_string(i + 1));
        const fs::path path = m_dir / "out" / ("photo-" + std::to_string(i + 1) + ".jpg");
        const Decoded tile = decodeJpeg(path);
        ASSERT_EQ(tile.width, std::min(32, kWidth - left));
        ASSERT_EQ(tile.height, std::min(32, kHeight - top));
        EXPECT_EQ(tile.hSamp, GetParam().sampling.h);
        EXPECT_EQ(tile.vSamp, GetParam().sampling.v);
        EXPECT_EQ(tile.progressive, GetParam().progressive);
        EXPECT_EQ(tile.lumaTable, source.lumaTable);
        expectSameRectangle(source, tile, left, top);
        if (jpegtran) {
            // The reference cut of the same rectangle decodes as ours does, however decoded.
            const fs::path reference = m_dir / "reference.jpg";
            const std::string command = "jpegtran -crop " + std::to_string(tile.width) + "x" +
                                        std::to_string(tile.height) + "+" + std::to_string(left) +
                                        "+" + std::to_string(top) + " -outfile " +
                                        reference.string() + " " + m_source;
            ASSERT_EQ(std::system(command.c_str()), 0);
            const codecs::Raster ours = codecs::decodePicture(path);
            const codecs::Raster theirs = codecs::decodePicture(reference);
            ASSERT_EQ(ours.width(), theirs.width());
            ASSERT_EQ(ours.height(), theirs.height());
            for (int y = 0; y < ours.height(); ++y) {
                ASSERT_EQ(0, std::memcmp(ours.pixel(0, y), theirs.pixel(0, y),
                                         static_cast<std::size_t>(ours.width()) * 3))
                    << "row " << y;
            }
        }
    }
}

// The cut counts the Huffman symbols itself rather than running libjpeg's second pass: its tiles
// are byte for byte what that pass makes, partial MCUs and padding blocks included.
TEST_P(LosslessJpegTest, HuffmanTablesAreTheOnesLibjpegOptimizes) {
    for (const DimensionSettings size : {DimensionSettings{32, 32}, DimensionSettings{40, 24}}) {
        fs::remove_all(m_dir / "out");
        fs::create_directories(m_dir / "out");
        const Counter counter = run(job(size));
        ASSERT_FALSE(counter.lossless.empty());
        for (const std::string& path : counter.lossless) {
            SCOPED_TRACE(path);
            EXPECT_EQ(bytesOf(path), rewrittenByLibjpeg(path));
        }
    }
}

// A source stored turned is cut upright: a tile is turned without loss where the edges that
// become its left and top are MCU edges of the stored picture, and encoded elsewhere. 100 x 70 is
// no whole number of MCUs, so on a mirrored axis the stored blocks start 4 px (across) or 6 px
// (down) in from the upright picture's edge, and the tiles there are encoded.
TEST_P(LosslessJpegTest, OrientedSourcesAreTurnedWithoutLossWhereTheirBlocksTurnWhole) {
    const struct {
        int orientation;
        const char* turn;  // jpegtran's
        bool firstColumnCut;
        bool firstRowCut;
    } cases[] = {
        {1, nullptr, true, true},         {2, "-flip horizontal", false, true},
        {3, "-rotate 180", false, false}, {4, "-flip vertical", true, false},
        {5, "-transpose", true, true},    {6, "-rotate 90", false, true},
        {7, "-transverse", false, false}, {8, "-rotate 270", true, false},
    };
    // Y, Cb and Cr as decoded, before the conversion to RGB spreads a difference over all three.
    const Decoded stored = decodeJpeg(m_source, JCS_YCbCr);
    const bool jpegtran = std::system("command -v jpegtran >/dev/null 2>&1") == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        const fs::path source = m_dir / "oriented.jpg";
        writeOriented(source, m_source, c.orientation);
        fs::remove_all(m_dir / "out");
        fs::create_directories(m_dir / "out");
        SplitJob j = job(GridSettings{3, 2, false, false});
        j.sources = {source.string()};
        j.snapToBlocks = true;
        const Counter counter = run(j);
        ASSERT_EQ(counter.written.size(), 6u);
        const Decoded picture = upright(stored, c.orientation);
        const std::optional<codecs::CutGrid> grid = losslessGrid(j, source.string());
        ASSERT_TRUE(grid);
        const TilePlan plan = planTiles(j, source.string(), picture.width, picture.height,
                                        {grid->width, grid->height, grid->x, grid->y});
        for (int i = 0; i < 6; ++i) {
            const std::string& path = counter.written[static_cast<std::size_t>(i)];
            SCOPED_TRACE(path);
            const TileRect rect = plan.rect(i);
            const bool cut = std::find(counter.lossless.begin(), counter.lossless.end(), path) !=
                             counter.lossless.end();
            EXPECT_EQ(cut, (i % 3 > 0 || c.firstColumnCut) && (i / 3 > 0 || c.firstRowCut));
            const Decoded tile = decodeJpeg(path, JCS_YCbCr);
            ASSERT_EQ(tile.width, rect.width());
            ASSERT_EQ(tile.height, rect.height());
            if (!cut) {
                EXPECT_FALSE(tile.progressive);
                continue;
            }
            EXPECT_EQ(tile.progressive, GetParam().progressive);
            // Turning the blocks loses nothing, but libjpeg's integer IDCT rounds a block's
            // coefficients transposed (or, rarely, mirrored across) otherwise than the block's,
            // by one at most; jpegtran's turns decode alike.
            EXPECT_LE(largestDifference(picture, tile, rect.left, rect.top),
                      c.orientation == 1 ? 0 : 1);
            if (!jpegtran || c.turn == nullptr)
                continue;
            const fs::path reference = m_dir / "reference.jpg";
            jpegtranTurn(m_source, c.orientation, c.turn, kWidth, kHeight,
                         8 * GetParam().sampling.h, 8 * GetParam().sampling.v, rect, reference);
            EXPECT_TRUE(decodeAlike(path, reference));
        }
    }
}

TEST_P(LosslessJpegTest, TilesOffTheGridKeepTheSourcesSampling) {
    // 100 / 3: columns start at 0, 33 and 66; only the first is on any grid.
    const Counter counter = run(job(GridSettings{3, 1, false, false}));
    ASSERT_EQ(counter.written.size(), 3u);
    ASSERT_EQ(counter.lossless.size(), 1u);
    EXPECT_EQ(fs::path(counter.lossless[0]).filename(), "photo-1.jpg");
    const Decoded source = decodeJpeg(m_source);
    for (const char* name : {"photo-2.jpg", "photo-3.jpg"}) {
        SCOPED_TRACE(name);
        const Decoded tile = decodeJpeg(m_dir / "out" / name);
        EXPECT_EQ(tile.hSamp, GetParam().sampling.h);
        EXPECT_EQ(tile.vSamp, GetParam().sampling.v);
        EXPECT_FALSE(tile.progressive);   // encoded as any tile is
        EXPECT_EQ(tile.lumaTable[0], 3);  // at quality 90, the source at 85
    }
}

TEST_P(LosslessJpegTest, SnappedLinesMakeEveryTileLossless) {
    SplitJob j = job(GridSettings{3, 2, false, false});
    j.snapToBlocks = true;
    const std::optional<codecs::CutGrid> grid = losslessGrid(j, m_source);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->width, 8 * GetParam().sampling.h);
    EXPECT_EQ(grid->height, 8 * GetParam().sampling.v);
    const Counter counter = run(j);
    EXPECT_EQ(counter.written.size(), 6u);
    EXPECT_EQ(counter.lossless, counter.written);
    EXPECT_NE(tileReadout(j, kWidth, kHeight, grid).find("cut without loss"), std::string::npos);
}

// As the source (no quality), tiles on the grid are cut; a quality chosen re-encodes every tile
// at it, 90 included, and lines are not snapped for a cut that is not made. The plan, the
// readout, the count and the files agree. Tiles of 64 x 64, so that their data outweighs the
// standard Huffman tables a re-encoded tile carries.
TEST_P(LosslessJpegTest, AChosenQualityReencodesWhatWouldBeCut) {
    constexpr int kSide = 64;
    const fs::path path = m_dir / "q92.jpg";
    writeJpeg(path, 3 * kSide, 2 * kSide, GetParam(), 92);
    const Decoded source = decodeJpeg(path);
    const DimensionSettings squares{kSide, kSide};
    const DimensionSettings strips{37, 2 * kSide};  // only the first starts on a block
    const struct {
        std::optional<int> quality;
        DimensionSettings layout;
        bool snap;
        std::size_t lossless;
        const char* readout;
    } cases[] = {
        {std::nullopt, squares, false, 6, "6 tiles of 64 x 64 px, cut without loss"},
        {std::nullopt, strips, false, 1,
         "6 tiles of 37 x 128 px, last column 7 px wide; 1 of 6 tiles cut without loss"},
        {50, squares, false, 0, "6 tiles of 64 x 64 px, re-encoded at quality 50"},
        {90, squares, false, 0, "6 tiles of 64 x 64 px, re-encoded at quality 90"},
        {50, strips, true, 0,
         "6 tiles of 37 x 128 px, last column 7 px wide, re-encoded at quality 50"},
    };
    std::map<std::string, std::uintmax_t> cutSizes;  // the squares cut, by name
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readout);
        fs::remove_all(m_dir / "out");
        fs::create_directories(m_dir / "out");
        SplitJob j = job(c.layout);
        j.sources = {path.string()};
        j.encoderOptions.quality = c.quality;
        j.snapToBlocks = c.snap;
        const std::optional<codecs::CutGrid> grid = losslessGrid(j, path.string());
        EXPECT_EQ(grid.has_value(), !c.quality);
        EXPECT_EQ(reencodingQuality(j, path.string()), c.quality);
        EXPECT_EQ(
            tileReadout(j, source.width, source.height, grid, reencodingQuality(j, path.string())),
            c.readout);
        const Counter counter = run(j);
        EXPECT_EQ(counter.lossless.size(), c.lossless);
        for (const std::string& tilePath : counter.written) {
            SCOPED_TRACE(tilePath);
            const Decoded tile = decodeJpeg(tilePath);
            EXPECT_GT(tile.width, 0);
            const bool cut = std::find(counter.lossless.begin(), counter.lossless.end(),
                                       tilePath) != counter.lossless.end();
            EXPECT_EQ(tile.lumaTable == source.lumaTable, cut);
            if (!cut) {
                EXPECT_EQ(tile.lumaTable[0], c.quality == 50 ? 16 : 3);
            }
            if (c.layout.tileWidth != kSide)
                continue;
            ASSERT_EQ(tile.width, kSide);
            ASSERT_EQ(tile.height, kSide);
            const std::string name = fs::path(tilePath).filename().string();
            if (!c.quality) {
                cutSizes[name] = fs::file_size(tilePath);
            } else if (c.quality == 50) {
                EXPECT_LT(fs::file_size(tilePath), cutSizes.at(name));
            }
        }
    }
}

TEST_P(LosslessJpegTest, PlainTilesAreNeverCut) {
    SplitJob j = job(DimensionSettings{32, 32});
    j.keepDetails = false;
    EXPECT_FALSE(losslessGrid(j, m_source));
    const Counter counter = run(j);
    EXPECT_EQ(counter.written.size(), 12u);
    EXPECT_TRUE(counter.lossless.empty());
    // Today's tiles: 4:2:0 whatever the source.
    const Decoded tile = decodeJpeg(m_dir / "out" / "photo-1.jpg");
    EXPECT_EQ(tile.hSamp, 2);
    EXPECT_EQ(tile.vSamp, 2);
}

// The mean and the largest difference of a tile's samples from the same rectangle of the
// picture, both 24-bit.
struct Difference {
    double mean = 0;
    int largest = 0;
};

Difference differenceOf(const codecs::Raster& picture, const codecs::Raster& tile, int left,
                        int top) {
    Difference d;
    for (int y = 0; y < tile.height(); ++y) {
        for (int i = 0; i < tile.width() * 3; ++i) {
            const int delta = std::abs(tile.row(y)[i] - picture.row(top + y)[left * 3 + i]);
            d.mean += delta;
            d.largest = std::max(d.largest, delta);
        }
    }
    d.mean /= tile.width() * 3.0 * tile.height();
    return d;
}

// Sources whose blocks cannot all be cut without loss, though every decoder reads them: a 4:4:4
// photo taking the luma tables for every component with one coefficient no tile can code (in
// the Cb block at pixels 16..23 across, 8..15 down), and a progressive photo whose table changes
// after its first scan. What cannot be cut is encoded from pixels, as a tile off the grid is; the
// run never fails for it, and says how many tiles were really cut.
TEST(UncuttableJpegTest, WhatCannotBeCutIsEncodedFromPixelsAndCountedSo) {
    testing::TempDir dir;
    const struct {
        const char* name;
        testing::JpegBytes bytes;
        bool onTheGrid;  // whether the readout offers a cut at all
    } sources[] = {
        {"wide.jpg", testing::lumaTablesJpegWithAWideCoefficient(40, 30, 2, 1), true},
        {"retabled.jpg", testing::progressiveJpegRedefiningATable(40, 30), false},
    };
    const struct {
        std::variant<GridSettings, DimensionSettings> layout;
        std::size_t tiles;
        std::size_t wideLossless;  // the tile holding the wide coefficient is encoded
    } layouts[] = {
        {DimensionSettings{16, 16}, 6, 5},
        // Columns of 8 all start on the grid; the second row, at 15, starts off it.
        {GridSettings{5, 2, false, false}, 10, 4},
    };
    for (const auto& source : sources) {
        const fs::path path = dir.path() / source.name;
        testing::writeJpegBytes(path, source.bytes);
        // Every decoder reads it: libjpeg, and djpeg where it is installed.
        const codecs::Raster picture = codecs::decodePicture(path);
        ASSERT_EQ(picture.width(), 40);
        if (std::system("command -v djpeg >/dev/null 2>&1") == 0) {
            EXPECT_EQ(shell("djpeg -outfile /dev/null " + path.string()), 0);
        }
        for (const auto& l : layouts) {
            SCOPED_TRACE(std::string(source.name) + ", " + std::to_string(l.tiles) + " tiles");
            const fs::path out = dir.path() / "out";
            fs::remove_all(out);
            fs::create_directories(out);
            SplitJob j;
            j.sources = {path.string()};
            j.folder = out.string();
            j.layout = l.layout;
            j.numberPadding = false;
            const std::optional<codecs::CutGrid> grid = losslessGrid(j, path.string());
            EXPECT_EQ(grid.has_value(), source.onTheGrid);
            Counter counter;
            ASSERT_NO_THROW(runSplit(
                j,
                [](const std::string& p, codecs::Orient orient) {
                    return codecs::openPictureRows(p, orient);
                },
                counter));
            ASSERT_EQ(counter.written.size(), l.tiles);
            EXPECT_EQ(counter.lossless.size(), source.onTheGrid ? l.wideLossless : 0u);
            const TilePlan plan = planTiles(
                j, path.string(), 40, 30,
                grid ? BlockSize{grid->width, grid->height, grid->x, grid->y} : BlockSize{});
            for (std::size_t i = 0; i < l.tiles; ++i) {
                const std::string& tilePath = counter.written[i];
                SCOPED_TRACE(tilePath);
                const TileRect rect = plan.rect(static_cast<int>(i));
                const bool cut = std::find(counter.lossless.begin(), counter.lossless.end(),
                                           tilePath) != counter.lossless.end();
                // Counted as cut exactly when it holds the source's blocks.
                EXPECT_EQ(cut, testing::holdsSourceBlocks(path, tilePath, rect.left, rect.top));
                const codecs::Raster tile = codecs::decodePicture(tilePath);
                ASSERT_EQ(tile.width(), rect.width());
                ASSERT_EQ(tile.height(), rect.height());
                const Difference d = differenceOf(picture, tile, rect.left, rect.top);
                if (cut) {
                    EXPECT_EQ(d.largest, 0);
                } else {
                    // Encoded again at quality 90, as any tile off the grid (at 4:2:0 this
                    // source's fine colour loses a mean 5.3 at most); a tile a pixel out of
                    // place would differ by some 20.
                    EXPECT_LE(d.mean, 6.0);
                    EXPECT_LE(d.largest, 32);
                }
            }
        }
    }
}

// A cut opened without the grid's check still refuses a table changed between scans once it
// has read the source, rather than writing tiles that would decode otherwise.
TEST(UncuttableJpegTest, ACutOfASourceWhoseTablesChangeFailsOnceRead) {
    const testing::JpegBytes bytes = testing::progressiveJpegRedefiningATable(40, 30);
    const std::unique_ptr<codecs::SourceCut> cut =
        codecs::openJpegCut(codecs::PictureInput::fromMemory(bytes, "retabled.jpg"),
                            codecs::Orient::Upright, std::uint64_t{1} << 30);
    ASSERT_NE(cut, nullptr);
    EXPECT_THROW(cut->read(), base::Error);
}

const JpegParam kParams[] = {
    {{"s420", 2, 2}, false}, {{"s420", 2, 2}, true},  {{"s422", 2, 1}, false},
    {{"s422", 2, 1}, true},  {{"s444", 1, 1}, false}, {{"s444", 1, 1}, true},
};

INSTANTIATE_TEST_SUITE_P(Samplings, LosslessJpegTest, ::testing::ValuesIn(kParams), paramName);

}  // namespace
}  // namespace tessellor::split
