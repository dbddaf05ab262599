// The encoders that hand a whole tile to a library (WebP, HEIC, AVIF, JPEG XL): the bytes do not
// depend on how the rows come, a tile of one colour keeps nothing until it is written, and the
// memory the codec table gives for them bounds what they take.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "codecs/codec_table.h"
#include "codecs/output_file.h"
#include "codecs/picture_decoder.h"
#include "codecs/raster.h"
#include "support/built_formats.h"

namespace tessellor::codecs {
namespace {

using tessellor::test_support::inChild;
using tessellor::test_support::statusKib;

struct EncoderCase {
    const char* name;
    const char* extension;
    PixelFormat format;
    bool lossless;
};

void PrintTo(const EncoderCase& c, std::ostream* out) {
    *out << c.name;
}

const EncoderCase kCases[] = {
    {"WebPLossyRgb", ".webp", PixelFormat::rgb8(), false},
    {"WebPLossyRgba", ".webp", PixelFormat::rgba8(), false},
    {"WebPLosslessRgba", ".webp", PixelFormat::rgba8(), true},
    {"HeicRgb", ".heic", PixelFormat::rgb8(), false},
    {"HeicRgba16", ".heic", PixelFormat::of(false, true, 16), false},
    {"AvifRgba", ".avif", PixelFormat::rgba8(), false},
    {"JpegXlRgb", ".jxl", PixelFormat::rgb8(), false},
    {"JpegXlRgbaLossless", ".jxl", PixelFormat::rgba8(), true},
};

// Rows of a picture in `format`, within a wider raster so that a tile's rows are not contiguous.
// Rows above `flatRows` are all one colour; the rest is noise.
struct Rows {
    std::vector<std::uint8_t> pixels;
    std::size_t stride = 0;
    int width = 0;
    int height = 0;
    PixelFormat format;

    RasterView view(int top, int count) const {
        return {pixels.data() + stride * static_cast<std::size_t>(top) + 5 * format.bytesPerPixel(),
                width, count, stride, format};
    }
};

Rows makeRows(int width, int height, PixelFormat format, int flatRows) {
    Rows rows{
        {}, (static_cast<std::size_t>(width) + 11) * format.bytesPerPixel(), width, height, format};
    rows.pixels.resize(rows.stride * static_cast<std::size_t>(height));
    std::uint32_t state = 99;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = rows.pixels.data() + rows.stride * static_cast<std::size_t>(y);
        for (std::size_t i = 0; i < rows.stride; ++i) {
            state = state * 1664525u + 1013904223u;
            row[i] = y < flatRows ? static_cast<std::uint8_t>(i % format.bytesPerPixel() * 60 + 30)
                                  : static_cast<std::uint8_t>(state >> 24);
        }
    }
    return rows;
}

const Codec& codecOf(const EncoderCase& c) {
    return tileCodecFor(c.extension);
}

// The rows added in pieces of these heights; a negative height is added as a held view.
std::vector<std::uint8_t> encode(const EncoderCase& c, const Rows& rows,
                                 const std::vector<int>& pieces) {
    OutputFile file = OutputFile::inMemory("tile");
    EncoderOptions options;
    options.lossless = c.lossless;
    const std::unique_ptr<RowEncoder> encoder =
        codecOf(c).startEncoder({rows.width, rows.height, rows.format}, file, options);
    int top = 0;
    for (const int piece : pieces) {
        const int count = piece < 0 ? -piece : piece;
        if (piece < 0) {
            encoder->addHeld(rows.view(top, count));
        } else {
            encoder->add(rows.view(top, count));
        }
        top += count;
    }
    encoder->finish();
    const ByteBuffer bytes = file.takeBytes();
    return {bytes.data(), bytes.data() + bytes.size()};
}

class LibraryEncoder : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(LibraryEncoder, GivesTheSameBytesHoweverTheRowsCome) {
    TESSELLOR_SKIP_UNLESS_BUILT(std::string("tile") + GetParam().extension);
    const EncoderCase& c = GetParam();
    // Noise, and one colour for 40 rows before noise: the rows kept back until then must come
    // out as if they had been kept all along.
    for (const int flatRows : {0, 40}) {
        SCOPED_TRACE(flatRows);
        const Rows rows = makeRows(57, 83, c.format, flatRows);
        const std::vector<std::uint8_t> reference = encode(c, rows, {83});
        ASSERT_FALSE(reference.empty());
        EXPECT_EQ(encode(c, rows, {1, 7, 16, 33, 0, 2, 24}), reference) << "in pieces";
        EXPECT_EQ(encode(c, rows, {3, 3, 3, 41, 33}), reference) << "odd pieces";
        EXPECT_EQ(encode(c, rows, {-1, -40, -42}), reference) << "held";
        EXPECT_EQ(encode(c, rows, {-10, 5, -68}), reference) << "held, then copied";
        EXPECT_EQ(encode(c, rows, {10, -73}), reference) << "copied, then held";
    }
}

// A tile of one colour (padding, an empty canvas) keeps only its pixel; it still decodes to that
// colour, and as WebP it is written exactly, in a few bytes.
TEST_P(LibraryEncoder, WritesATileOfOneColour) {
    TESSELLOR_SKIP_UNLESS_BUILT(std::string("tile") + GetParam().extension);
    const EncoderCase& c = GetParam();
    if (c.format.bits != 8) {
        GTEST_SKIP() << "decoded back only to 8 bits";
    }
    const Rows rows = makeRows(301, 203, c.format, 203);
    const std::vector<std::uint8_t> bytes = encode(c, rows, {100, 103});
    const Raster decoded = decodePicture(bytes, std::string("tile") + c.extension);
    ASSERT_EQ(decoded.width(), 301);
    ASSERT_EQ(decoded.height(), 203);
    const std::uint8_t* pixel = rows.view(0, 1).row(0);
    const auto overWhite = [&](int channel) {
        const unsigned alpha = c.format.alpha() ? pixel[3] : 255;
        return static_cast<int>((pixel[channel] * alpha + 255 * (255 - alpha) + 127) / 255);
    };
    const int tolerance = std::string(c.extension) == ".webp" ? 0 : 6;
    for (const auto& [x, y] : {std::pair{0, 0}, {300, 202}, {150, 101}}) {
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(decoded.pixel(x, y)[channel], overWhite(channel), tolerance)
                << x << ", " << y;
        }
    }
    if (std::string(c.extension) == ".webp") {
        EXPECT_LT(bytes.size(), 100u);
    }
}

// What a 1000 x 1000 tile of noise takes, measured in a child process: while its rows come, and
// at the peak of finishing it. The codec table's figures must not be below either.
TEST_P(LibraryEncoder, TakesNoMoreMemoryThanTheCodecTableSays) {
    TESSELLOR_SKIP_UNLESS_BUILT(std::string("tile") + GetParam().extension);
#if defined(TESSELLOR_SANITIZE)
    GTEST_SKIP() << "the sanitizers' own bookkeeping counts as resident memory";
#endif
    const EncoderCase& c = GetParam();
    constexpr int kSide = 1000;
    const Codec& codec = codecOf(c);
    const std::size_t held = codec.encoderHeldMemory(kSide, kSide, c.format);
    const std::size_t peak = codec.encoderMemory(kSide, kSide, c.format);
    const std::string report = inChild([&] {
        const Rows band = makeRows(kSide, 100, c.format, 0);
        OutputFile file = OutputFile::inMemory("tile");
        EncoderOptions options;
        options.lossless = c.lossless;
        {
            std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
        }
        const std::int64_t before = statusKib("VmRSS:");
        const std::unique_ptr<RowEncoder> encoder =
            codec.startEncoder({kSide, kSide, c.format}, file, options);
        for (int top = 0; top < kSide; top += 100) {
            encoder->add(band.view(0, 100));
        }
        const std::int64_t holding = statusKib("VmRSS:") - before;
        encoder->finish();
        const std::int64_t most = statusKib("VmHWM:") - before;
        return std::to_string(holding) + " " + std::to_string(most);
    });
    std::int64_t holding = 0;
    std::int64_t most = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "%ld %ld", &holding, &most), 2) << report;
    // A MiB for the pages the allocator takes beyond what is asked.
    EXPECT_LE(holding * 1024, static_cast<std::int64_t>(held + (1 << 20)))
        << "held " << holding << " KiB";
    EXPECT_LE(most * 1024, static_cast<std::int64_t>(peak)) << "peak " << most << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryEncoder, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EncoderCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tessellor::codecs
