// WebP, HEIC, AVIF and JPEG XL pictures made by each format's own tools, cut by the batch command
// and put back together from tiles that the same tools decode.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "split_command.h"
#include "support/built_formats.h"
#ifdef TESSELLOR_WITH_HEIF
#include "support/phone_heic.h"
#endif

namespace {

namespace fs = std::filesystem;

using namespace tessellor::cli::test;

struct FormatCase {
    const char* name;
    const char* extension;
    // Makes src<extension> from base.png (opaque) or base-alpha.png.
    const char* make;
    // Decodes {in} to the PNG {out}.
    const char* decode;
    bool lossless;
    bool alpha;
    // Whether the header probe that listing runs finds a file cut short. A bare JPEG XL
    // codestream says where its last frame ends only in data the probe does not decode.
    bool probeSeesCut = true;
};

std::string replaced(std::string text, const std::string& in, const std::string& out) {
    for (const auto& [key, value] : {std::pair{std::string("{in}"), in}, {"{out}", out}}) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), quoted(value));
    }
    return text;
}

class ModernFormats : public TessellorSplitTest, public ::testing::WithParamInterface<FormatCase> {
protected:
    void SetUp() override {
        TessellorSplitTest::SetUp();
        // Smooth colours, as a photo's, with a ramp of transparency for the alpha cases.
        ASSERT_EQ(sh("convert -size 96x72 gradient:'#d04020-#2060c0' -depth 8 PNG24:base.png && "
                     "convert base.png \\( -size 96x72 gradient:white-'#202020' -rotate 90 "
                     "-resize 96x72! \\) -alpha off -compose CopyOpacity -composite -depth 8 "
                     "PNG32:base-alpha.png"),
                  0);
    }

    // Runs `command` in the scratch folder.
    int sh(const std::string& command) {
        return shell("cd " + quoted(m_dir.string()) + " && { " + command + "; } >/dev/null 2>&1")
            .status;
    }
    // What ImageMagick's compare says of two pictures under `metric`, all channels counted.
    std::string compare(const std::string& metric, const std::string& a, const std::string& b) {
        return shell("cd " + quoted(m_dir.string()) + " && compare -metric " + metric + " " +
                     quoted(a) + " " + quoted(b) + " null: 2>&1")
            .out;
    }

    // Cuts src into columns x rows tiles, decodes each with the format's tool and puts them back
    // together as joined.png; the tiles' paths come back.
    std::vector<std::string> cutAndJoin(const FormatCase& c, int columns, int rows) {
        const std::string source = std::string("src") + c.extension;
        fs::remove_all(m_dir / "out");
        const Result result = run("grid " + std::to_string(columns) + "x" + std::to_string(rows) +
                                  " --output " + quoted(path("out")) + " " + quoted(path(source)));
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> tiles;
        std::istringstream lines(result.out);
        std::string joined = "montage";
        for (std::string line; std::getline(lines, line);) {
            tiles.push_back(line);
            const std::string decoded = line + ".png";
            EXPECT_EQ(sh(replaced(c.decode, line, decoded)), 0) << "cannot decode " << line;
            joined += " " + quoted(decoded);
        }
        EXPECT_EQ(tiles.size(), static_cast<std::size_t>(columns * rows));
        joined += " -tile " + std::to_string(columns) + "x" + std::to_string(rows) +
                  " -geometry +0+0 -background none joined.png";
        EXPECT_EQ(sh(joined), 0);
        return tiles;
    }
};

TEST_P(ModernFormats, CutTilesPutBackTogetherGiveTheSource) {
    const FormatCase& c = GetParam();
    const std::string source = std::string("src") + c.extension;
    ASSERT_EQ(sh(c.make), 0) << c.make;
    ASSERT_EQ(sh(replaced(c.decode, source, "reference.png")), 0);

    for (const auto& [columns, rows] : {std::pair{2, 2}, {3, 4}}) {
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        const std::vector<std::string> tiles = cutAndJoin(c, columns, rows);
        ASSERT_FALSE(tiles.empty());
        for (const std::string& tile : tiles)
            EXPECT_EQ(fs::path(tile).extension(), c.extension);
        if (c.lossless) {
            EXPECT_EQ(compare("AE", "reference.png", "joined.png"), "0");
        } else {
            const std::string psnr = compare("PSNR", "reference.png", "joined.png");
            EXPECT_TRUE(psnr == "inf" || std::atof(psnr.c_str()) >= 40) << psnr << " dB";
        }
        // Joining the tiles may add alpha of its own; a tile tells what the encoder wrote.
        const std::string channels =
            shell("identify -format '%[channels]' " + quoted(tiles[0] + ".png")).out;
        EXPECT_EQ(channels, c.alpha ? "srgba" : "srgb");
    }
}

TEST_P(ModernFormats, ADamagedFileFailsAndWritesNothing) {
    const FormatCase& c = GetParam();
    const std::string source = std::string("src") + c.extension;
    ASSERT_EQ(sh(c.make), 0) << c.make;
    const auto size = fs::file_size(m_dir / source);
    // Cut short, and the same bytes behind a header of another format.
    ASSERT_EQ(sh("head -c " + std::to_string(size / 2) + " " + source + " > cut" + c.extension +
                 " && { printf 'GIF89a'; tail -c +7 " + source + "; } > wrong" + c.extension),
              0);
    for (const char* name : {"cut", "wrong"}) {
        const std::string file = path(name + std::string(c.extension));
        SCOPED_TRACE(file);
        const Result cut = run("grid 2x2 --output " + quoted(path("out")) + " " + quoted(file));
        EXPECT_EQ(cut.status, 1) << cut.err;
        EXPECT_EQ(cut.out, "");
        EXPECT_NE(cut.err.find(file), std::string::npos) << cut.err;
        EXPECT_TRUE(!fs::exists(m_dir / "out") || fs::is_empty(m_dir / "out"));
        if (name != std::string("cut") || c.probeSeesCut) {
            EXPECT_EQ(run("info " + quoted(file)).status, 1);
        }
    }
}

// The cases of the formats this build has.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ModernFormats);
INSTANTIATE_TEST_SUITE_P(
    TessellorSplit, ModernFormats,
    ::testing::ValuesIn(tessellor::testing::ofBuiltFormats<std::vector<FormatCase>>(
        {{".webp", FormatCase{"WebPLossless", ".webp",
                              "cwebp -quiet -lossless -exact base-alpha.png -o src.webp",
                              "dwebp -quiet {in} -o {out}", true, true}},
         {".webp", FormatCase{"WebPLossy", ".webp", "cwebp -quiet -q 90 base.png -o src.webp",
                              "dwebp -quiet {in} -o {out}", false, false}},
         {".heic", FormatCase{"Heic", ".heic", "heif-enc -q 90 base.png -o src.heic",
                              "heif-convert {in} {out}", false, false}},
         {".avif", FormatCase{"Avif", ".avif", "avifenc -s 8 base-alpha.png src.avif",
                              "avifdec {in} {out}", false, true}},
         {".jxl", FormatCase{"JpegXlLossless", ".jxl", "cjxl -d 0 base-alpha.png src.jxl",
                             "djxl {in} {out}", true, true, false}},
         {".jxl", FormatCase{"JpegXlLossy", ".jxl", "cjxl -d 1 base.png src.jxl", "djxl {in} {out}",
                             false, false, false}}})),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

#ifdef TESSELLOR_WITH_HEIF
// A phone's HEIC: pixels stored on their side, a rotation that turns them upright, and an EXIF
// block that says the same. Turned once, it stands upright.
TEST_F(TessellorSplitTest, APhoneHeicComesOutUprightTurnedOnce) {
    // Stored 48 x 32; upright it is 32 x 48.
    const std::string phone = path("phone.heic");
    ASSERT_TRUE(tessellor::testing::writePhoneHeic(
        phone, {.storedWidth = 48, .storedHeight = 32, .exifOrientation = true}));

    EXPECT_EQ(run("info " + quoted(phone)).out, phone + "\t32\t48\n");
    const Result cut =
        run("grid 1x1 --format png --output " + quoted(path("out")) + " " + quoted(phone));
    ASSERT_EQ(cut.status, 0) << cut.err;
    const std::string tile = path("out/phone-1.png");
    const auto probe = [&](const std::string& format) {
        return shell("convert " + quoted(tile) + " -format '" + format + "' info:").out;
    };
    EXPECT_EQ(probe("%wx%h"), "32x48");
    EXPECT_EQ(probe("%[fx:p{16,4}.r > 0.6 && p{16,4}.b < 0.3]"), "1");
    EXPECT_EQ(probe("%[fx:p{16,43}.b > 0.6 && p{16,43}.r < 0.3]"), "1");
}
#endif

// Pictures saved under a JPEG name (a browser's WebP, a phone's HEIC, a renamed PNG) are listed
// with the format they are and cut into JPEG tiles, as their names say; a text under that name
// fails with the JPEG reader's words.
TEST_F(TessellorSplitTest, PicturesUnderAnotherFormatsNameAreReadAsWhatTheyAre) {
    const fs::path decode = fs::path(TESSELLOR_FIXTURES) / "decode";
    const auto cases =
        tessellor::testing::ofBuiltFormats<std::vector<std::pair<const char*, const char*>>>(
            {{".webp", {"webp-lossy.webp", "WebP"}},
             {".png", {"png-rgb-8.png", "PNG"}},
             {".heic", {"heic-small.heic", "HEIC"}},
             {".jxl", {"jxl-grey-16.jxl", "JPEG XL"}}});
    for (const auto& [fixture, format] : cases) {
        SCOPED_TRACE(fixture);
        const std::string saved = path(std::string(fixture) + ".jpg");
        fs::copy_file(decode / fixture, saved);
        const Result info = run("info " + quoted(saved));
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_TRUE(info.out.ends_with(std::string("\t") + format + "\n")) << info.out;
        const Result cut = run("grid 2x1 --output " + quoted(path("out")) + " " + quoted(saved));
        ASSERT_EQ(cut.status, 0) << cut.err;
        for (const char* tile : {"-1.jpg", "-2.jpg"}) {
            std::ifstream in(path("out/" + std::string(fixture) + tile), std::ios::binary);
            char start[3] = {};
            in.read(start, 3);
            EXPECT_EQ(std::string(start, 3), "\xFF\xD8\xFF") << tile;
        }
    }
    fs::copy_file(decode / "bad" / "text-named.jpg", path("notes.jpg"));
    const Result text = run("info " + quoted(path("notes.jpg")));
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.err.find("Not a JPEG file"), std::string::npos) << text.err;
}

}  // namespace
