// TIFF pictures of every kind of sample and alpha, held against their expected pixels and against
// ImageMagick; strip layouts that cannot be read; files that claim more than they hold.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "child_process.h"
#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::codecs {
namespace {

// The picture's rows as 24-bit RGB over white, whatever the file stores.
template <typename... Source>
std::unique_ptr<PictureRows> rgbRows(const Source&... source) {
    return convertRows(openPictureRows(source...), PixelFormat::rgb8());
}

namespace fs = std::filesystem;
using tessellor::test_support::inChild;
using tessellor::test_support::limitDataGrowth;

const fs::path kFixtures = fs::path(TESSELLOR_FIXTURES) / "decode";

struct Pixels {
    int width = 0;
    int height = 0;
    int tolerance = 0;  // from a "# tolerance N" comment
    std::vector<std::uint8_t> rgb;
};

// A binary PPM with 8-bit samples.
std::optional<Pixels> parsePpm(const std::string& bytes) {
    std::istringstream in(bytes);
    Pixels pixels;
    std::string magic;
    in >> magic;
    std::vector<int> numbers;
    while (numbers.size() < 3 && in >> std::ws) {
        if (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            std::istringstream words(comment);
            std::string hash, key;
            if (words >> hash >> key && key == "tolerance") {
                words >> pixels.tolerance;
            }
        } else if (int n = 0; in >> n) {
            numbers.push_back(n);
        }
    }
    in.get();
    if (magic != "P6" || numbers.size() != 3 || numbers[2] != 255) {
        return std::nullopt;
    }
    pixels.width = numbers[0];
    pixels.height = numbers[1];
    pixels.rgb.resize(static_cast<std::size_t>(pixels.width) * pixels.height * 3);
    in.read(reinterpret_cast<char*>(pixels.rgb.data()),
            static_cast<std::streamsize>(pixels.rgb.size()));
    if (!in) {
        return std::nullopt;
    }
    return pixels;
}

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Pixels decoded(const fs::path& file) {
    const Raster raster = decodePicture(file);
    Pixels pixels{raster.width(), raster.height(), 0, {}};
    for (int y = 0; y < raster.height(); ++y) {
        pixels.rgb.insert(pixels.rgb.end(), raster.row(y),
                          raster.row(y) + static_cast<std::size_t>(raster.width()) * 3);
    }
    return pixels;
}

// Output of a shell command, and whether it ended well.
std::optional<std::string> run(const std::string& command) {
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    if (!pipe) {
        return std::nullopt;
    }
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
        out.append(buffer, n);
    }
    return pclose(pipe.release()) == 0 ? std::optional(out) : std::nullopt;
}

bool imageMagickInstalled() {
    static const bool installed = [] {
        const std::optional<std::string> version = run("convert -version 2>/dev/null");
        return version && version->find("ImageMagick") != std::string::npos;
    }();
    return installed;
}

// ImageMagick's reading of the first page: turned as its orientation says, in sRGB (CMYK
// otherwise loses its black when flattened), over white.
std::optional<Pixels> imageMagickReading(const fs::path& file) {
    std::string quoted = "'";
    for (const char c : file.string() + "[0]") {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    quoted += "'";
    const std::optional<std::string> out =
        run("convert " + quoted +
            " -auto-orient -colorspace sRGB -background white -alpha remove -alpha off"
            " -depth 8 ppm:- 2>/dev/null");
    return out ? parsePpm(*out) : std::nullopt;
}

// The largest difference of a sample, or -1 when the sizes differ.
int worstDifference(const Pixels& a, const Pixels& b) {
    if (a.width != b.width || a.height != b.height) {
        return -1;
    }
    int worst = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        worst = std::max(worst, std::abs(a.rgb[i] - b.rgb[i]));
    }
    return worst;
}

std::string testName(std::string name) {
    std::replace_if(
        name.begin(), name.end(), [](char c) { return std::isalnum(c) == 0; }, '_');
    return name;
}

struct KindCase {
    const char* file;
    // ImageMagick reads it as we do, within a level of rounding (it truncates floats to 8 bits
    // where we round); false where it reads otherwise, as each row says.
    bool asImageMagick;
};

void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.file;
}

class TiffKinds : public testing::TestWithParam<KindCase> {};

TEST_P(TiffKinds, GiveTheirPixelsAsExpectedAndAsImageMagick) {
    const fs::path file = kFixtures / GetParam().file;
    const Pixels ours = decoded(file);
    const std::optional<Pixels> expected = parsePpm(readText(file.string() + ".ppm"));
    ASSERT_TRUE(expected) << "no expected pixels for " << file;
    const int worst = worstDifference(ours, *expected);
    EXPECT_GE(worst, 0) << "size differs";
    EXPECT_LE(worst, expected->tolerance);
    const PictureSize size = readPictureSize(file);
    EXPECT_EQ(size.width, ours.width);
    EXPECT_EQ(size.height, ours.height);

    if (!GetParam().asImageMagick) {
        return;
    }
    if (!imageMagickInstalled()) {
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    }
    const std::optional<Pixels> reference = imageMagickReading(file);
    ASSERT_TRUE(reference) << "ImageMagick cannot read " << file;
    const int fromReference = worstDifference(ours, *reference);
    EXPECT_GE(fromReference, 0) << "ImageMagick's size differs";
    EXPECT_LE(fromReference, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TiffKinds,
    testing::Values(
        // Alpha of every kind over white.
        KindCase{"tiff-grey-alpha.tif", true}, KindCase{"tiff-grey-alpha-associated.tif", true},
        KindCase{"tiff-grey-16-alpha.tif", true},
        KindCase{"tiff-grey-16-alpha-associated.tif", true},
        KindCase{"tiff-rgba-unassociated.tif", true}, KindCase{"tiff-rgba-associated.tif", true},
        KindCase{"tiff-rgba-16.tif", true}, KindCase{"tiff-rgba-16-associated.tif", true},
        KindCase{"tiff-palette-alpha.tif", true},
        KindCase{"tiff-palette-alpha-associated.tif", true}, KindCase{"tiff-cmyk-alpha.tif", true},
        KindCase{"tiff-cmyk-alpha-associated.tif", true},
        // ImageMagick leaves min-is-white grey with alpha the wrong way round.
        KindCase{"tiff-grey-alpha-miniswhite.tif", false},
        // ImageMagick takes an extra sample of unspecified meaning for alpha.
        KindCase{"tiff-rgb-extra-unspecified.tif", false},
        // ImageMagick stops at libtiff's complaint about NumberOfInks 4 beside 5 samples.
        KindCase{"tiff-cmyk-number-of-inks.tif", false},
        // Sizes and kinds of sample the RGBA interface cannot read.
        KindCase{"tiff-cmyk.tif", true}, KindCase{"tiff-cmyk-16.tif", true},
        KindCase{"tiff-grey-2.tif", true}, KindCase{"tiff-rgb-32.tif", true},
        KindCase{"tiff-float-grey.tif", true}, KindCase{"tiff-float-rgb.tif", true},
        KindCase{"tiff-float-rgba.tif", true}, KindCase{"tiff-float-16-rgb.tif", true},
        KindCase{"tiff-float-64-grey.tif", true}, KindCase{"tiff-float-rgb-predictor.tif", true},
        // Orientations, tiles, and one strip whose byte count libtiff works out.
        KindCase{"tiff-rgb-top-right.tif", true},
        KindCase{"tiff-rgba-16-tiles-bottom-right.tif", true},
        KindCase{"tiff-grey-no-strip-count.tif", true}),
    [](const testing::TestParamInfo<KindCase>& info) { return testName(info.param.file); });

struct LayoutCase {
    const char* file;
    const char* reason;  // of the size probe and the decoding alike
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.file;
}

class TiffLayouts : public testing::TestWithParam<LayoutCase> {};

// The whole message is checked: the file is named once, and libtiff's name in front of its own
// text is gone.
TEST_P(TiffLayouts, FailInTheSizeProbeAsInTheDecodeNamingTheFileOnce) {
    const fs::path file = kFixtures / "bad" / GetParam().file;
    const std::string message =
        "Cannot read picture \"" + file.string() + "\": " + GetParam().reason;
    const std::vector<std::pair<const char*, std::function<void()>>> readers = {
        {"probe", [&] { readPictureSize(file); }},
        {"decode", [&] { decodePicture(file); }},
    };
    for (const auto& [what, read] : readers) {
        try {
            read();
            ADD_FAILURE() << what << " gave no error";
        } catch (const base::Error& e) {
            EXPECT_EQ(std::string(e.what()), message) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TiffLayouts,
    testing::Values(LayoutCase{"tiff-rows-per-strip-0.tif", "Bad value 0 for \"RowsPerStrip\" tag"},
                    LayoutCase{"tiff-strip-past-end.tif", "the data ends inside strip 2"},
                    LayoutCase{"tiff-missing-strip.tif", "strip 1 has no data"},
                    LayoutCase{"tiff-strip-count-missing.tif", "strip 2 has no data"},
                    LayoutCase{"tiff-no-strip-counts.tif",
                               "TIFF directory is missing required \"StripByteCounts\" field"}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return testName(info.param.file); });

struct LyingCase {
    const char* file;
    const char* error;
};

void PrintTo(const LyingCase& c, std::ostream* out) {
    *out << c.file;
}

class TiffLying : public testing::TestWithParam<LyingCase> {};

// Each claims 30000 x 30000 pixels: read in a process whose data may grow by 64 MiB, it fails
// with its reason, where making what its header claims would fail the allocation instead.
TEST_P(TiffLying, FailWithoutMakingWhatTheHeaderClaims) {
    const fs::path file = kFixtures / "lying" / GetParam().file;
    const std::string report = inChild([&] {
        setPictureMemoryLimitForTesting(std::uint64_t{8} << 30);  // the header's size passes
        limitDataGrowth(64u << 20);
        try {
            const std::unique_ptr<PictureRows> rows = rgbRows(file);
            std::vector<std::uint8_t> row(static_cast<std::size_t>(rows->width()) * 3);
            for (int y = 0; y < rows->height(); ++y) {
                rows->read(row.data(), row.size(), 1);
            }
            return std::string("decoded");
        } catch (const base::Error& e) {
            return std::string(e.what());
        }
    });
    EXPECT_EQ(report, "Cannot read picture \"" + file.string() + "\": " + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, TiffLying,
    testing::Values(LyingCase{"tiff-float-deflate-short.tif",
                              "Not enough data at scanline 0 (short 16980000 bytes)"},
                    LyingCase{"tiff-cmyk-16-tall-tiles.tif", "Decoding error at scanline 0"}),
    [](const testing::TestParamInfo<LyingCase>& info) { return testName(info.param.file); });

}  // namespace
}  // namespace tessellor::codecs
