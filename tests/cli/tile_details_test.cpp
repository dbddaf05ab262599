// Tiles keep what their source had: upright pixels, colour profile, resolution, alpha, depth and
// greyness; --plain gives the 24-bit files tiles always were.

#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "split/tile_output.h"
#include "split_command.h"
#include "support/built_formats.h"
#include "support/uncuttable_jpegs.h"

namespace tessellor::cli::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const fs::path& file, const Bytes& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

struct TileEntry {
    std::string path;
    int x, y, width, height;
};

// The tiles a run's manifest lists, in order (paths without commas or quotes).
std::vector<TileEntry> manifestOf(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);  // header
    std::vector<TileEntry> tiles;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string source, path, x, y, w, h;
        std::getline(fields, source, ',');
        std::getline(fields, path, ',');
        std::getline(fields, x, ',');
        std::getline(fields, y, ',');
        std::getline(fields, w, ',');
        std::getline(fields, h, ',');
        tiles.push_back({path, std::stoi(x), std::stoi(y), std::stoi(w), std::stoi(h)});
    }
    return tiles;
}

// The mean difference of the samples of `tile` and the same-sized part of `whole` at (x, y).
double meanDifference(const codecs::Raster& tile, const codecs::Raster& whole, int x, int y) {
    double total = 0;
    for (int row = 0; row < tile.height(); ++row) {
        for (int i = 0; i < tile.width() * 3; ++i)
            total += std::abs(tile.row(row)[i] - whole.row(y + row)[x * 3 + i]);
    }
    return total / (tile.width() * 3.0 * tile.height());
}

// The largest difference of any sample between `tile` and the same-sized part of `whole` at
// (x, y), both 24-bit.
int largestDifference(const codecs::Raster& tile, const codecs::Raster& whole, int x, int y) {
    int most = 0;
    for (int row = 0; row < tile.height(); ++row) {
        for (int i = 0; i < tile.width() * 3; ++i) {
            const int a = tile.row(row)[i];
            const int b = whole.row(y + row)[x * 3 + i];
            most = std::max(most, std::abs(a - b));
        }
    }
    return most;
}

// An EXIF APP1 segment stating `orientation`, little-endian, as phones write it.
Bytes exifSegment(int orientation) {
    const Bytes tiff = {'I',
                        'I',
                        42,
                        0,
                        8,
                        0,
                        0,
                        0,  // header, first directory at 8
                        1,
                        0,  // one entry
                        0x12,
                        0x01,
                        3,
                        0,
                        1,
                        0,
                        0,
                        0,  // Orientation, SHORT, count 1
                        static_cast<std::uint8_t>(orientation),
                        0,
                        0,
                        0,  // value
                        0,
                        0,
                        0,
                        0};  // no next directory
    Bytes segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    const std::size_t length = segment.size() - 2;
    segment[2] = static_cast<std::uint8_t>(length >> 8);
    segment[3] = static_cast<std::uint8_t>(length & 0xFF);
    return segment;
}

// The tags of a TIFF file's first directory (a file in the machine's byte order).
std::vector<int> tiffTags(const Bytes& file) {
    const auto u16 = [&](std::size_t at) { return file[at] | file[at + 1] << 8; };
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::size_t>(u16(at)) | static_cast<std::size_t>(u16(at + 2)) << 16;
    };
    std::vector<int> tags;
    if (file.size() < 8 || file[0] != 'I')
        return tags;
    const std::size_t directory = u32(4);
    for (int i = 0; i < u16(directory); ++i)
        tags.push_back(u16(directory + 2 + 12 * static_cast<std::size_t>(i)));
    return tags;
}

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

Bytes profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    return bytes;
}

// CMYK to Lab with a cast no formula has: light inks print warm, as some papers do.
cmsInt32Number warmPaper(const cmsUInt16Number in[], cmsUInt16Number out[], void* toLab) {
    double c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = in[i] / 65535.0;
    const double rgb[3] = {(1 - c[0]) * (1 - c[3]), 0.85 * (1 - c[1]) * (1 - c[3]),
                           0.6 * (1 - c[2]) * (1 - c[3]) + 0.1};
    cmsCIELab lab;
    cmsDoTransform(toLab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return TRUE;
}

Bytes warmCmykProfile() {
    const Profile srgb(cmsCreate_sRGBProfile());
    const Profile lab(cmsCreateLab4Profile(nullptr));
    cmsHTRANSFORM toLab =
        cmsCreateTransform(srgb.get(), TYPE_RGB_DBL, lab.get(), TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0);
    const Profile profile(cmsCreateProfilePlaceholder(nullptr));
    cmsSetProfileVersion(profile.get(), 4.3);
    cmsSetDeviceClass(profile.get(), cmsSigOutputClass);
    cmsSetColorSpace(profile.get(), cmsSigCmykData);
    cmsSetPCS(profile.get(), cmsSigLabData);
    cmsPipeline* aToB = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(grid, warmPaper, toLab, 0);
    // The form a profile stores: curves, the grid, curves (both straight here).
    cmsPipelineInsertStage(aToB, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(aToB, cmsAT_END, grid);
    cmsPipelineInsertStage(aToB, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile.get(), cmsSigAToB0Tag, aToB);
    cmsWriteTag(profile.get(), cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Warm paper");
    cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsPipelineFree(aToB);
    cmsDeleteTransform(toLab);
    return profileBytes(profile.get());
}

class TileDetailsTest : public TessellorSplitTest {
protected:
    void convert(const std::string& arguments) {
        const Result made = shell("cd " + quoted(m_dir.string()) + " && convert " + arguments);
        ASSERT_EQ(made.status, 0) << arguments << "\n" << made.err;
    }
    std::string identify(const std::string& format, const fs::path& file) {
        return shell("identify -format " + quoted(format) + " " + quoted(file.string())).out;
    }
    codecs::Raster decoded(const std::string& relative) {
        return codecs::decodePicture(m_dir / relative);
    }
};

// The phone's case: a JPEG stored on its side with an EXIF orientation, a colour profile and
// 300 dpi. Tiles are cut from what viewers show, and carry the profile and the resolution but
// no orientation.
TEST_F(TileDetailsTest, OrientedJpegTilesAreUprightWithTheSourcesProfileAndResolution) {
    const Profile srgb(cmsCreate_sRGBProfile());
    const Bytes profile = profileBytes(srgb.get());
    for (const int orientation : {1, 2, 3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const std::string out = "out" + std::to_string(orientation);
        // Red to blue across, and a block in one corner: every turn and mirror looks different.
        convert(
            "-size 64x96 gradient:red-blue -rotate 90 -fill yellow "
            "-draw 'rectangle 0,0 15,15' -quality 95 plain.jpg");
        writeBytes(m_dir / "profile.icc", profile);
        convert("plain.jpg -profile profile.icc -density 300 -units PixelsPerInch stored.jpg");
        Bytes jpeg = bytesOf(m_dir / "stored.jpg");
        const Bytes exif = exifSegment(orientation);
        jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
        writeBytes(m_dir / "phone.jpg", jpeg);
        convert("phone.jpg -auto-orient upright.png");

        const Result info = run("info " + path("phone.jpg"));
        EXPECT_EQ(info.out, path("phone.jpg") + (orientation >= 5 ? "\t64\t96\n" : "\t96\t64\n"));
        const Result cut = run("grid 3x3 --manifest " + path(out + ".csv") + " --output " +
                               path(out) + " " + path("phone.jpg"));
        ASSERT_EQ(cut.status, 0) << cut.err;
        const codecs::Raster upright = decoded("upright.png");
        const std::vector<TileEntry> tiles = manifestOf(m_dir / (out + ".csv"));
        ASSERT_EQ(tiles.size(), 9u);
        for (const TileEntry& tile : tiles) {
            const auto rows = codecs::openPictureRows(tile.path);
            EXPECT_EQ(rows->metadata().iccProfile, profile);
            ASSERT_TRUE(rows->metadata().resolution);
            EXPECT_EQ(*rows->metadata().resolution, (codecs::Resolution{300, 300}));
            const Bytes bytes = bytesOf(tile.path);
            const Bytes exifMark = {'E', 'x', 'i', 'f', 0, 0};
            EXPECT_EQ(std::search(bytes.begin(), bytes.end(), exifMark.begin(), exifMark.end()),
                      bytes.end());
            // Within what encoding the tile once more costs; a wrong turn costs over 60.
            EXPECT_LE(meanDifference(codecs::decodePicture(tile.path), upright, tile.x, tile.y), 8)
                << tile.path;
        }
    }
}

// JPEGs whose blocks cannot all be cut without loss (one holding a coefficient no tile can
// code, one whose table changes between scans): the run writes every tile and exits 0, and its
// summary counts just the tiles that hold the source's blocks.
TEST_F(TileDetailsTest, JpegsThatCannotBeCutWholeGiveEveryTileAndATrueCount) {
    const struct {
        const char* name;
        tessellor::testing::JpegBytes bytes;
    } sources[] = {
        {"wide.jpg", tessellor::testing::lumaTablesJpegWithAWideCoefficient(40, 30, 2, 1)},
        {"retabled.jpg", tessellor::testing::progressiveJpegRedefiningATable(40, 30)},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        const std::string out = std::string("out-") + source.name;
        tessellor::testing::writeJpegBytes(m_dir / source.name, source.bytes);
        const Result cut = run("size 16x16 --manifest " + path(out + ".csv") + " --output " +
                               path(out) + " " + path(source.name));
        ASSERT_EQ(cut.status, 0) << cut.err;
        const std::vector<TileEntry> tiles = manifestOf(m_dir / (out + ".csv"));
        ASSERT_EQ(tiles.size(), 6u);
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / out), fs::directory_iterator()), 6);
        int held = 0;
        for (const TileEntry& tile : tiles) {
            held += tessellor::testing::holdsSourceBlocks(m_dir / source.name, tile.path, tile.x,
                                                          tile.y);
        }
        if (held > 0) {
            EXPECT_NE(cut.err.find(std::to_string(held) + " of 6 tiles cut without loss"),
                      std::string::npos)
                << cut.err;
        } else {
            EXPECT_EQ(cut.err.find("without loss"), std::string::npos) << cut.err;
        }
    }
}

// TIFF states an orientation in a tag, for all eight values; lossless tiles match ImageMagick's
// upright picture exactly, carry no orientation, and --no-orient cuts the stored pixels.
TEST_F(TileDetailsTest, TiffTilesFollowEveryOrientationExactly) {
    const char* const names[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                 "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    convert(
        "-size 7x5 gradient:red-blue -fill lime -draw 'point 0,0' -fill black "
        "-draw 'point 6,1' stored.png");
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(names[orientation - 1]);
        const std::string name = "o" + std::to_string(orientation);
        convert("stored.png -orient " + std::string(names[orientation - 1]) + " " + name + ".tif");
        convert(name + ".tif -auto-orient " + name + "-upright.png");
        for (const bool asStored : {false, true}) {
            const std::string out = name + (asStored ? "-stored" : "-upright");
            const Result cut =
                run(std::string("grid 2x2 ") + (asStored ? "--no-orient " : "") + "--manifest " +
                    path(out + ".csv") + " --output " + path(out) + " " + path(name + ".tif"));
            ASSERT_EQ(cut.status, 0) << cut.err;
            const codecs::Raster expected =
                decoded(asStored ? "stored.png" : name + "-upright.png");
            for (const TileEntry& tile : manifestOf(m_dir / (out + ".csv"))) {
                EXPECT_EQ(
                    largestDifference(codecs::decodePicture(tile.path), expected, tile.x, tile.y),
                    0)
                    << tile.path;
                const std::vector<int> tags = tiffTags(bytesOf(tile.path));
                EXPECT_EQ(std::count(tags.begin(), tags.end(), 0x0112), 0) << tile.path;
            }
        }
    }
}

// A CMYK JPEG with a profile is seen through its profile, as ImageMagick's conversion to sRGB
// sees it, not by the formula used for CMYK without one.
TEST_F(TileDetailsTest, CmykJpegWithAProfileConvertsThroughIt) {
    writeBytes(m_dir / "warm.icc", warmCmykProfile());
    const Profile srgb(cmsCreate_sRGBProfile());
    writeBytes(m_dir / "srgb.icc", profileBytes(srgb.get()));
    convert(
        "-size 32x24 gradient:cyan-yellow -fill magenta -draw 'rectangle 0,0 9,9' "
        "-colorspace CMYK -quality 95 formula.jpg");
    convert("formula.jpg -profile warm.icc profiled.jpg");
    convert("profiled.jpg -profile srgb.icc reference.png");

    const codecs::Raster reference = decoded("reference.png");
    const codecs::Raster profiled = decoded("profiled.jpg");
    EXPECT_LE(largestDifference(profiled, reference, 0, 0), 6);  // two conversions rounded
    EXPECT_GE(largestDifference(decoded("formula.jpg"), reference, 0, 0), 20);

    // Its tiles are sRGB: the CMYK profile does not travel with them.
    const Result cut = run("grid 2x1 --output " + path("out") + " " + path("profiled.jpg"));
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_TRUE(
        codecs::openPictureRows(m_dir / "out" / "profiled-1.jpg")->metadata().iccProfile.empty());
}

// Lossless tiles put back together give the source exactly, alpha and depth included, and
// keep its kind.
TEST_F(TileDetailsTest, DeepGreyAndTransparentTilesReassembleExactly) {
    struct Kind {
        const char* make;   // ImageMagick arguments after the size
        const char* type;   // %[channels] of each tile
        const char* depth;  // %z
    } const kinds[] = {
        {"gradient:'rgba(255,0,0,0.1)'-'rgba(0,0,255,0.9)' -depth 16", "srgba", "16"},
        {"gradient:black-white -colorspace Gray -depth 16", "gray", "16"},
        {"gradient:black-white -colorspace Gray -alpha set -channel A -evaluate set 40% "
         "+channel -depth 16",
         "graya", "16"},
        {"gradient:black-white -colorspace Gray -depth 8", "gray", "8"},
        {"gradient:'rgba(0,255,0,0)'-'rgba(255,0,255,1)' -depth 8", "srgba", "8"},
    };
    for (const Kind& kind : kinds) {
        for (const std::string extension : {"png", "tif"}) {
            SCOPED_TRACE(std::string(kind.make) + " ." + extension);
            fs::remove_all(m_dir / "out");
            fs::remove(m_dir / ("source." + extension));
            convert("-size 61x37 " + std::string(kind.make) + " source." + extension);
            const Result cut =
                run("grid 3x2 --output " + path("out") + " " + path("source." + extension));
            ASSERT_EQ(cut.status, 0) << cut.err;
            const std::string tile = path("out/source-") + "%d." + extension;
            const auto at = [&](int i) {
                return quoted(path("out/source-" + std::to_string(i) + "." + extension));
            };
            EXPECT_EQ(identify("%[channels] %z", path("out/source-1." + extension)),
                      std::string(kind.type) + " " + kind.depth);
            convert("\\( " + at(1) + " " + at(2) + " " + at(3) + " +append \\) \\( " + at(4) + " " +
                    at(5) + " " + at(6) + " +append \\) -append back." + extension);
            const Result compared =
                shell("compare -metric AE " + quoted(path("source." + extension)) + " " +
                      quoted(path("back." + extension)) + " null:");
            EXPECT_EQ(compared.err, "0");
            (void)tile;
        }
    }
}

// --plain tiles are exactly the files tiles always were: the picture decoded to 24 bits over
// white, each tile encoded with nothing else in its file.
TEST_F(TileDetailsTest, PlainTilesAreThe24BitTilesOfBefore) {
    const fs::path fixtures = TESSELLOR_FIXTURES "/decode";
    for (const auto& entry : fs::directory_iterator(fixtures)) {
        const fs::path source = entry.path();
        // The pictures of the formats this build has.
        if (!entry.is_regular_file() ||
            !tessellor::testing::builtFormat(source.extension().string()))
            continue;
        SCOPED_TRACE(source.filename().string());
        const std::string out = "out-" + source.filename().string();
        const Result cut = run("grid 2x2 --plain --manifest " + path(out + ".csv") + " --output " +
                               path(out) + " " + quoted(source.string()));
        ASSERT_EQ(cut.status, 0) << cut.err;
        const codecs::Raster picture = codecs::decodePicture(source);
        const std::string extension = base::lowerAscii(source.extension().string());
        // Formats that can be lossless are, from an exact source, plain or not.
        codecs::EncoderOptions options;
        options.lossless = codecs::openPictureRows(source.string())->metadata().lossless;
        for (const TileEntry& tile : manifestOf(m_dir / (out + ".csv"))) {
            const fs::path expected = m_dir / (out + "-expected" + extension);
            fs::remove(expected);
            split::SaveTileToFile(picture.view().sub(tile.x, tile.y, tile.width, tile.height),
                                  expected.string(), extension, options);
            EXPECT_EQ(bytesOf(tile.path), bytesOf(expected)) << tile.path;
        }
    }
}

}  // namespace
}  // namespace tessellor::cli::test
