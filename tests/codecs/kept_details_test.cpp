// What tiles keep of their source: its kind of pixels, its depth, its alpha, its colour profile
// and its resolution, as the codec table says; and what their readers find in a file.

#include <gtest/gtest.h>
#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "codecs/codec_table.h"
#include "codecs/gif_encoder.h"
#include "codecs/output_file.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "codecs/pixel_conversion.h"
#include "encoder_test_support.h"

namespace tessellor::codecs {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// TESSELLOR_FIXTURES has to be a string literal defined by the build. The files under decode are
// the ones StoredKindTest names.
const fs::path kDecodeFixtures = fs::path(TESSELLOR_FIXTURES) / "decode";

// Channels index the name table directly, so they must be 1 to 4, with slot 0 as filler. A format
// of 2 channels and 16 bits gives "greyAlpha16". The result also goes into gtest case names and
// file names, so it has to stay letters and digits.
std::string formatName(PixelFormat f) {
    static const char* const kNames[] = {"", "grey", "greyAlpha", "rgb", "rgba"};
    return std::string(kNames[f.channels]) + std::to_string(f.bits);
}

// Samples of `format`, tightly packed, and their size.
struct Samples {
    // Rows lie end to end without padding: 13 pixels of 16-bit RGB take 13 * 6 = 78 bytes a row.
    // The helpers below step through bytes by rowBytes() or by sample size and rely on that.
    int width = 0;
    int height = 0;
    PixelFormat format;
    Bytes bytes;

    std::size_t rowBytes() const {
        return static_cast<std::size_t>(width) * format.bytesPerPixel();
    }
    // The view points into bytes without owning them, so the Samples must outlive it and bytes
    // must not be resized while it is in use.
    RasterView view() const { return {bytes.data(), width, height, rowBytes(), format}; }
};

// A picture of 16 colours with samples over the whole range of its depth (16-bit ones that no
// 8-bit value scales to), and alpha from clear to opaque: few enough for a GIF's own palette.
Samples makeSamples(PixelFormat format, int width, int height) {
    Samples s{width, height, format,
              Bytes(static_cast<std::size_t>(width) * height * format.bytesPerPixel())};
    const int max = format.bits == 8 ? 255 : 65535;
    // The seed is fixed, so the same format and size give the same picture on each call.
    // BadProfile depends on this when it makes the expected picture a second time instead of
    // passing it along.
    std::uint32_t state = 99;
    const auto random = [&] {
        // A linear congruential step whose unsigned arithmetic wraps modulo 2^32. The low bits of
        // such a generator repeat after short periods, so the low eight are dropped before the
        // callers take a remainder.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::vector<std::vector<int>> palette(16);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        for (int c = 0; c < format.channels; ++c) {
            palette[i].push_back(static_cast<int>(random() % (max + 1)));
        }
        // Replaces the random last channel with a chosen alpha scaled to the depth. At 16 bits 1
        // becomes 1 * 65535 / 255 = 257 and 128 becomes 32896. The values 127 and 128 lie on
        // either side of the threshold in asGifKeepsThem, so both of its branches are reached.
        if (format.alpha()) {
            static const int kAlpha[] = {0, 1, 127, 128, 200, 255, 255, 255};
            palette[i].back() = kAlpha[i % 8] * max / 255;
        }
    }
    std::uint8_t* out = s.bytes.data();
    for (int p = 0; p < width * height; ++p) {
        // One draw picks a whole palette entry for the pixel. Drawing each channel by itself would
        // mix entries and give more than 16 colours, which a GIF palette might no longer hold
        // exactly.
        for (const int v : palette[random() % palette.size()]) {
            if (format.bits == 8) {
                *out++ = static_cast<std::uint8_t>(v);
            } else {
                const auto sample = static_cast<std::uint16_t>(v);
                // 16-bit samples are stored in the byte order of the host. Code that writes them
                // to a file format, such as writePam, has to put the bytes in order itself.
                std::memcpy(out, &sample, 2);
                out += 2;
            }
        }
    }
    return s;
}

// Works a row at a time because the source and target rows differ in length when the formats do.
// Converting to the same format is allowed, and the tests do so for PNG tiles.
Samples convert(const Samples& from, PixelFormat to) {
    Samples s{from.width, from.height, to,
              Bytes(static_cast<std::size_t>(from.width) * from.height * to.bytesPerPixel())};
    for (int y = 0; y < from.height; ++y) {
        convertPixels(from.bytes.data() + from.rowBytes() * y, from.format,
                      s.bytes.data() + s.rowBytes() * y, to, from.width);
    }
    return s;
}

// Encodes `picture` with the format of `extension` in memory, its rows handed over `piece` at a
// time (all at once when 0).
Bytes encode(const char* extension, const Samples& picture, const PictureMetadata* metadata,
             int piece = 0) {
    // The lookup result is dereferenced unchecked, so the extension must belong to a codec of this
    // build. The table tests at the end check the lookup first because they also ask for formats
    // that may be absent.
    const Codec& codec = *codecForExtension(extension);
    OutputFile file = OutputFile::inMemory(std::string("tile") + extension);
    const auto encoder =
        codec.startEncoder({picture.width, picture.height, picture.format, metadata}, file, {});
    const RasterView whole = picture.view();
    // With piece 0 the step is the full height and the loop runs once. With 3 and a height of 7
    // the encoder gets 3, 3 and 1 rows, the last piece cut by std::min so that the view stays
    // inside the picture.
    const int step = piece > 0 ? piece : picture.height;
    for (int y = 0; y < picture.height; y += step) {
        encoder->add(whole.sub(0, y, picture.width, std::min(step, picture.height - y)));
    }
    // finish() has to come before takeBytes(), or whatever the encoder still holds back would be
    // missing from the result.
    encoder->finish();
    ByteBuffer bytes = file.takeBytes();
    return {bytes.data(), bytes.data() + bytes.size()};
}

// Every row of a picture as stored, read in pieces of 1, 2 and 3 rows.
Samples decode(std::span<const std::uint8_t> bytes, const fs::path& name,
               PictureMetadata* metadata = nullptr) {
    const std::unique_ptr<PictureRows> rows = openPictureRows(bytes, name, Orient::AsStored);
    // The size and format come from the reader, not from the caller, so the tests can compare what
    // was found in the file with what they expected.
    Samples s{rows->width(), rows->height(), rows->format(), {}};
    s.bytes.resize(s.rowBytes() * static_cast<std::size_t>(s.height));
    // The piece size runs 1, 2, 3, 1 and so on, so a reader must carry its state across calls of
    // different sizes. Seven rows are read as 1, 2, 3 and 1. The step uses n after it was cut to
    // the rows left, so y ends exactly at the height.
    for (int y = 0, n = 1; y < s.height; y += n, n = n % 3 + 1) {
        n = std::min(n, s.height - y);
        rows->read(s.bytes.data() + s.rowBytes() * y, s.rowBytes(), n);
    }
    if (metadata != nullptr) {
        *metadata = rows->metadata();
    }
    return s;
}

Samples decodeFile(const fs::path& file) {
    const std::vector<std::uint8_t> bytes = testing::readBytes(file.string());
    return decode(bytes, file);
}

// What a GIF gives back of RGBA pixels: clear ones transparent white, the others opaque.
Samples asGifKeepsThem(Samples rgba) {
    // Walks four bytes at a time, so the samples must be 8-bit RGBA. Alpha 127 turns a pixel into
    // 255, 255, 255, 0, while alpha 128 keeps the colour and makes it opaque. The argument is a
    // copy, so the caller's tile is unchanged.
    for (std::size_t i = 0; i < rgba.bytes.size(); i += 4) {
        std::uint8_t* p = &rgba.bytes[i];
        if (p[3] < 128) {
            p[0] = p[1] = p[2] = 255;
            p[3] = 0;
        } else {
            p[3] = 255;
        }
    }
    return rgba;
}

// A failed ASSERT returns from this helper alone and the calling test goes on. The size and format
// are checked first because the row comparison below would read past the end of a smaller picture.
void expectSameSamples(const Samples& got, const Samples& want) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    // Compared by name so that a failure prints something like "rgb16" against "rgb8".
    ASSERT_EQ(formatName(got.format), formatName(want.format));
    for (int y = 0; y < want.height; ++y) {
        ASSERT_EQ(std::memcmp(got.bytes.data() + got.rowBytes() * y,
                              want.bytes.data() + want.rowBytes() * y, want.rowBytes()),
                  0)
            << "row " << y;
    }
}

// Each pair is channels, then bits: the four channel layouts at 8 bits and again at 16.
constexpr PixelFormat kKinds[] = {{1, 8},  {2, 8},  {3, 8},  {4, 8},
                                  {1, 16}, {2, 16}, {3, 16}, {4, 16}};

struct RoundTrip {
    const char* extension;
    PixelFormat source;
};

// Three extensions times eight kinds give 24 cases. A format belongs in this list if its decoded
// samples can be compared exactly with what the encoder was given, apart from the GIF alpha rule
// handled in the test.
std::vector<RoundTrip> roundTrips() {
    std::vector<RoundTrip> cases;
    for (const char* extension : {".png", ".gif", ".bmp"}) {
        for (const PixelFormat kind : kKinds) {
            cases.push_back({extension, kind});
        }
    }
    return cases;
}

// Instantiating this fixture puts its cases in a suite with the prefix "Kinds/", so the plain
// tests below can use the suite name KeptKind as well.
class KeptKind : public ::testing::TestWithParam<RoundTrip> {};

// A tile is written in the format its codec takes for the source, as the engine converts it;
// decoded, it gives those samples back exactly, however its rows were handed over.
TEST_P(KeptKind, ATileDecodesToTheSamplesItWasGiven) {
    const auto [extension, kind] = GetParam();
    const Codec& codec = *codecForExtension(extension);
    // The odd width matters for BMP, whose rows are padded to a multiple of four bytes: 13 RGB
    // pixels take 39 bytes and are stored as 40. Seven rows also leave a short last piece when
    // they are handed over in threes.
    const Samples source = makeSamples(kind, 13, 7);
    // The comparison is made against the converted tile, not the source. A 16-bit RGBA source
    // therefore passes for BMP as long as its 8-bit RGB conversion comes back unchanged.
    const Samples tile = convert(source, codec.tileFormat(kind));

    const Bytes whole = encode(extension, tile, nullptr);
    EXPECT_EQ(encode(extension, tile, nullptr, 3), whole) << "rows handed over in pieces";

    const Samples back = decode(whole, std::string("tile") + extension);
    // GIF has one fully clear palette entry and no partial alpha, so the expected samples pass
    // through asGifKeepsThem first. Tiles without alpha go the other way and must match byte for
    // byte.
    if (std::string(extension) == ".gif" && tile.format.alpha()) {
        expectSameSamples(back, asGifKeepsThem(tile));
    } else {
        expectSameSamples(back, tile);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KeptKind, ::testing::ValuesIn(roundTrips()),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) {
                             // Skipping the first character drops the dot, which gtest does not
                             // allow in a case name. The result reads like "png_greyAlpha16" and
                             // differs for each pair.
                             return std::string(info.param.extension + 1) + "_" +
                                    formatName(info.param.source);
                         });

// Pins the choice of tile format by itself. The round trip above takes tileFormat as given and
// would still pass if PNG began to reduce 16-bit sources to 8 bits.
TEST(KeptKind, EachEncoderSaysWhatItWrites) {
    for (const PixelFormat kind : kKinds) {
        SCOPED_TRACE(formatName(kind));
        EXPECT_EQ(codecForExtension(".png")->tileFormat(kind), kind);
        EXPECT_EQ(codecForExtension(".gif")->tileFormat(kind),
                  kind.alpha() ? PixelFormat::rgba8() : PixelFormat::rgb8());
        EXPECT_EQ(codecForExtension(".bmp")->tileFormat(kind), PixelFormat::rgb8());
    }
}

// Writes a binary PAM of `picture`, which ImageMagick reads as another decoder would.
void writePam(const Samples& picture, const fs::path& file) {
    static const char* const kTypes[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    std::ofstream out(file, std::ios::binary);
    out << "P7\nWIDTH " << picture.width << "\nHEIGHT " << picture.height << "\nDEPTH "
        << picture.format.channels << "\nMAXVAL " << (picture.format.bits == 8 ? 255 : 65535)
        << "\nTUPLTYPE " << kTypes[picture.format.channels] << "\nENDHDR\n";
    // PAM stores samples above 8 bits with the most significant byte first. The sample is loaded
    // in host order and then split by shifts, so 0x1234 is written as 0x12, 0x34 on either kind of
    // machine.
    for (std::size_t i = 0; i < picture.bytes.size(); i += picture.format.bytesPerSample()) {
        if (picture.format.bits == 8) {
            out.put(static_cast<char>(picture.bytes[i]));
        } else {
            std::uint16_t v;
            std::memcpy(&v, &picture.bytes[i], 2);
            out.put(static_cast<char>(v >> 8));
            out.put(static_cast<char>(v & 0xFF));
        }
    }
}

// ImageMagick, a decoder of its own, finds our 16-bit and grey PNG tiles equal to the samples.
TEST(KeptKind, ImageMagickReadsThePngSamplesExactly) {
    // Asks the shell whether the tool exists, so a machine without it reports a skipped test and
    // not a failure.
    if (std::system("command -v compare > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ImageMagick's compare is not installed";
    }
    const testing::TempDir dir;
    for (const PixelFormat kind : {PixelFormat{4, 16}, PixelFormat{2, 16}, PixelFormat{1, 8},
                                   PixelFormat{2, 8}, PixelFormat{3, 16}}) {
        SCOPED_TRACE(formatName(kind));
        const Samples picture = makeSamples(kind, 9, 6);
        const std::string png = dir.file(formatName(kind) + ".png");
        const std::string pam = dir.file(formatName(kind) + ".pam");
        const Bytes bytes = encode(".png", picture, nullptr);
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before compare opens it. A named stream would still be open at that
        // point and might hold unwritten bytes.
        std::ofstream(png, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        writePam(picture, pam);
        const std::string result = dir.file("result.txt");
        // The AE metric counts the pixels that differ. compare prints it on standard error, hence
        // the redirection to a file, and null: discards the difference image. The exit status is
        // not used: the verdict comes from the printed text.
        std::system(
            ("compare -metric AE '" + png + "' '" + pam + "' null: 2> '" + result + "'").c_str());
        std::ifstream in(result);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Takes the text up to the first space or newline, so both "0" and "0 (0)" count as equal.
        // Empty output, as when the command could not run, does not equal "0" and fails.
        EXPECT_EQ(text.substr(0, text.find_first_of(" \n")), "0") << text;
    }
}

// A fixture file and the format its reader must report. The format is what the reader hands out,
// so a 1-bit grey file is listed with 8 bits.
struct StoredKind {
    const char* file;
    PixelFormat format;
};

class StoredKindTest : public ::testing::TestWithParam<StoredKind> {};

// Readers give rows in the kind the file stores, and their 24-bit conversion is the picture
// decodePicture has always given.
TEST_P(StoredKindTest, RowsComeInTheKindTheFileStores) {
    const fs::path file = kDecodeFixtures / GetParam().file;
    const Samples stored = decodeFile(file);
    EXPECT_EQ(formatName(stored.format), formatName(GetParam().format));
    // Stored rows are reduced to 24 bits here and compared with what decodePicture gives for the
    // same file, which ties the two ways of reading together. Both read with AsStored, so any
    // orientation leaves the rows where they are.
    const Samples rgb = convert(stored, PixelFormat::rgb8());
    const Raster expected = decodePicture(file, Orient::AsStored);
    ASSERT_EQ(rgb.width, expected.width());
    for (int y = 0; y < rgb.height; ++y) {
        EXPECT_EQ(
            std::memcmp(rgb.bytes.data() + rgb.rowBytes() * y, expected.row(y), rgb.rowBytes()), 0)
            << "row " << y;
    }
}

// Grey below 8 bits widens to 8, palette files come out as RGB, and a tRNS chunk adds an alpha
// channel. bmp-32-v5-zero-alpha is expected without alpha, in line with the rule that
// BmpKeptDetails checks on a bitmap built in memory.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, StoredKindTest,
    ::testing::Values(
        StoredKind{"png-grey-1.png", {1, 8}}, StoredKind{"png-grey-4.png", {1, 8}},
        StoredKind{"png-grey-16.png", {1, 16}}, StoredKind{"png-grey-8-trns.png", {2, 8}},
        StoredKind{"png-grey-alpha-8.png", {2, 8}}, StoredKind{"png-grey-alpha-16.png", {2, 16}},
        StoredKind{"png-grey-1-interlaced.png", {1, 8}}, StoredKind{"png-palette-4.png", {3, 8}},
        StoredKind{"png-palette-trns.png", {4, 8}},
        StoredKind{"png-palette-4-interlaced.png", {3, 8}}, StoredKind{"png-rgb-16.png", {3, 16}},
        StoredKind{"png-rgb-8-trns.png", {4, 8}}, StoredKind{"png-rgb-8-interlaced.png", {3, 8}},
        StoredKind{"png-rgba-16.png", {4, 16}}, StoredKind{"png-rgba-8-interlaced.png", {4, 8}},
        StoredKind{"gif-global.gif", {3, 8}}, StoredKind{"gif-transparent.gif", {4, 8}},
        StoredKind{"gif-interlaced.gif", {3, 8}}, StoredKind{"bmp-24.bmp", {3, 8}},
        StoredKind{"bmp-32-v5-alpha.bmp", {4, 8}}, StoredKind{"bmp-16-v5-argb4444.bmp", {4, 8}},
        StoredKind{"bmp-32-v5-zero-alpha.bmp", {3, 8}}, StoredKind{"bmp-32.bmp", {3, 8}},
        StoredKind{"bmp-rle8.bmp", {3, 8}}),
    [](const ::testing::TestParamInfo<StoredKind>& info) {
        // "png-grey-1.png" becomes "png_grey_1_png", since gtest takes only letters, digits and
        // underscores. Two files whose names differ only in punctuation would collide.
        std::string name = info.param.file;
        for (char& c : name) {
            // std::isalnum is undefined for negative values other than EOF, and a plain char may
            // be negative, so the cast has to stay.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// A profile of a few KiB that compresses a little, as real ones do.
std::vector<std::uint8_t> someProfile() {
    std::vector<std::uint8_t> profile(3000);
    for (std::size_t i = 0; i < profile.size(); ++i) {
        // Each seventh byte changes quickly (index 7 gives 217) and the others stay the same for
        // up to 64 places (index 100 gives 1), so the data compresses without collapsing. It is
        // not a real ICC profile and serves where the bytes need only be carried through.
        // EveryFormat uses srgbProfile instead.
        profile[i] = static_cast<std::uint8_t>(i % 7 == 0 ? i * 31 : i / 64);
    }
    return profile;
}

TEST(KeptMetadata, PngAndBmpTilesCarryTheProfileAndResolutionButNoOrientation) {
    PictureMetadata metadata;
    // Set on purpose to a value other than 1: the tile is read back with orientation 1, so the
    // encoder must not pass this on. A viewer would otherwise turn a tile whose pixels already lie
    // as intended.
    metadata.orientation = 6;
    metadata.iccProfile = someProfile();
    // The two axes differ so that swapping them would be noticed.
    metadata.resolution = Resolution{300, 72};
    for (const char* extension : {".png", ".bmp"}) {
        SCOPED_TRACE(extension);
        const Samples picture = makeSamples(PixelFormat::rgb8(), 5, 4);
        const Bytes bytes = encode(extension, picture, &metadata);
        PictureMetadata read;
        expectSameSamples(decode(bytes, std::string("tile") + extension, &read), picture);
        EXPECT_EQ(read.orientation, 1);
        // BMP has no place for a profile.
        EXPECT_EQ(read.iccProfile,
                  std::string(extension) == ".png" ? metadata.iccProfile : Bytes{});
        ASSERT_TRUE(read.resolution);
        // Stored in whole pixels per metre: within half of one.
        EXPECT_NEAR(read.resolution->x, 300, 0.0127);
        EXPECT_NEAR(read.resolution->y, 72, 0.0127);
    }
}

TEST(KeptMetadata, AResolutionTooSmallToStoreIsLeftOut) {
    PictureMetadata metadata;
    // 0.001 per inch is about 0.04 pixels per metre and rounds to 0, which cannot stand for a
    // size. The vertical value would fit, but one bad axis drops the whole resolution.
    metadata.resolution = Resolution{0.001, 72};
    for (const char* extension : {".png", ".bmp"}) {
        PictureMetadata read;
        decode(encode(extension, makeSamples(PixelFormat::rgb8(), 2, 2), &metadata),
               std::string("tile") + extension, &read);
        EXPECT_FALSE(read.resolution) << extension;
    }
}

// A PNG chunk with its length and CRC.
Bytes chunk(const char* type, const Bytes& data) {
    // Lays out the data length, the four-letter type, the data and the CRC, with the numbers most
    // significant byte first. The type must have at least four characters.
    Bytes out;
    const auto size = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(size >> (24 - 8 * i)));
    }
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(type[i]));
    }
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length, so it starts at byte 4 and runs for
    // 4 more bytes than the data.
    const uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size()));
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
    }
    return out;
}

// The same chunk with its CRC wrong.
Bytes damagedCrc(Bytes chunk) {
    // Flips one bit in the last CRC byte and leaves the length, type and data intact, so a reader
    // can still step over the chunk and find the next one.
    chunk.back() ^= 1;
    return chunk;
}

Bytes deflated(const Bytes& data) {
    // compressBound gives the largest size the stream can need. compress2 then sets size to the
    // length it really wrote, and the buffer is cut to that.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

// Lets the tests below build files as sums of parts. The left side is taken by value and extended,
// so neither operand of the caller changes.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Works from the string's length, not from a terminator, so zero bytes inside the text survive
// when the string was built with an explicit length.
Bytes bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// A plain 4 x 3 PNG from our encoder with `before` inserted after its IHDR and `after` before
// its IEND.
Bytes pngWith(const Bytes& before, const Bytes& after = {}) {
    const Bytes plain = encode(".png", makeSamples(PixelFormat::rgb8(), 4, 3), nullptr);
    // The PNG signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13 and CRC 4.
    // IEND at the other end has no data and takes 12. Inserting at these two places keeps IHDR
    // first and IEND last, as PNG requires.
    constexpr std::size_t kAfterIhdr = 8 + 25;
    const std::size_t iend = plain.size() - 12;
    return Bytes(plain.begin(), plain.begin() + kAfterIhdr) + before +
           Bytes(plain.begin() + kAfterIhdr, plain.begin() + iend) + after +
           Bytes(plain.begin() + iend, plain.end());
}

// The chunks go in right after IHDR, and kept says whether the reader should return the bytes of
// someProfile() or an empty profile.
struct ProfileCase {
    const char* name;
    Bytes chunks;
    bool kept;
};

std::vector<ProfileCase> profileCases() {
    const Bytes profile = someProfile();
    const Bytes stream = deflated(profile);
    // An iCCP chunk starts with a name, a zero byte that ends it and a byte for the compression
    // method, where 0 means deflate. The explicit length 3 gives just the letters, and the two
    // zeros supply the rest.
    const Bytes named = bytesOf(std::string("ICC", 3)) + Bytes{0, 0};
    Bytes damaged = stream;
    // Damages a byte in the middle of the stream while chunk() computes a matching CRC over it, so
    // the fault can be found only by inflating the data.
    damaged[damaged.size() / 2] ^= 0x55;
    // Each failing case breaks one thing and leaves the rest in order. Cutting 9 bytes removes the
    // 4-byte checksum of the stream and some of its data. The 80-character name is one more than
    // PNG allows, and 5 MiB of equal bytes make a tiny chunk that grows past the reader's limit.
    return {
        {"Kept", chunk("iCCP", named + stream), true},
        {"OnlyTheFirstCounts", chunk("iCCP", named + stream) + chunk("iCCP", named), true},
        {"DamagedStream", chunk("iCCP", named + damaged), false},
        {"StreamCutShort", chunk("iCCP", named + Bytes(stream.begin(), stream.end() - 9)), false},
        {"NotAStream", chunk("iCCP", named + bytesOf("no zlib here")), false},
        {"UnknownMethod", chunk("iCCP", bytesOf(std::string("ICC\0\1", 5)) + stream), false},
        {"NoName", chunk("iCCP", Bytes{0, 0} + stream), false},
        {"NameTooLong", chunk("iCCP", Bytes(80, 'n') + Bytes{0, 0} + stream), false},
        {"NoNul", chunk("iCCP", Bytes(10, 'n')), false},
        {"EmptyProfile", chunk("iCCP", named + deflated({})), false},
        {"InflatesPastTheLimit", chunk("iCCP", named + deflated(Bytes(5u << 20, 7))), false},
        {"BadCrc", damagedCrc(chunk("iCCP", named + stream)), false},
    };
}

// Despite its name the suite also runs cases whose profile must be kept. Without them a reader
// that dropped every profile would pass.
class BadProfile : public ::testing::TestWithParam<ProfileCase> {};

// A profile that cannot be read is left behind; the picture itself is read as ever.
TEST_P(BadProfile, TheProfileIsKeptOnlyWhenWhole) {
    const Bytes file = pngWith(GetParam().chunks);
    PictureMetadata metadata;
    const Samples read = decode(file, "profile.png", &metadata);
    // Repeats the picture pngWith encodes. Format and size must match the call there, or the fixed
    // sequence in makeSamples gives other pixels.
    expectSameSamples(read, makeSamples(PixelFormat::rgb8(), 4, 3));
    EXPECT_EQ(metadata.iccProfile, GetParam().kept ? someProfile() : Bytes{});
    // The size is read by a separate function that sees the same damaged chunk, so it has to get
    // past it too.
    EXPECT_EQ(readPictureSize(file, "profile.png").width, 4);
}

INSTANTIATE_TEST_SUITE_P(Chunks, BadProfile, ::testing::ValuesIn(profileCases()),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) {
                             return std::string(info.param.name);
                         });

// The pHYs data is nine bytes: the two densities, most significant byte first, then the unit. Unit
// 1 means metres and 0 means unknown, which leaves just a ratio.
Bytes physOf(std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
    Bytes data(9);
    for (int i = 0; i < 4; ++i) {
        data[i] = static_cast<std::uint8_t>(x >> (24 - 8 * i));
        data[4 + i] = static_cast<std::uint8_t>(y >> (24 - 8 * i));
    }
    data[8] = unit;
    return chunk("pHYs", data);
}

TEST(PngResolution, OnlyPixelsPerMetreAreASize) {
    struct Case {
        Bytes chunks;
        double x, y;  // 0: no resolution
    };
    // The kept case is 11811 * 0.0254 = 299.9994 and 3780 * 0.0254 = 96.012 per inch. The others
    // change one thing at a time: the unit, one density set to zero, or the CRC.
    const Case cases[] = {
        {physOf(11811, 3780, 1), 299.9994, 96.012},
        {physOf(11811, 3780, 0), 0, 0},  // an aspect ratio alone
        {physOf(0, 3780, 1), 0, 0},
        {physOf(11811, 3780, 2), 0, 0},
        {damagedCrc(physOf(11811, 3780, 1)), 0, 0},
    };
    for (const Case& c : cases) {
        PictureMetadata metadata;
        decode(pngWith(c.chunks), "phys.png", &metadata);
        // The zero is a marker set by the literals in the table, so an exact comparison of doubles
        // is sound here.
        if (c.x == 0) {
            EXPECT_FALSE(metadata.resolution);
            continue;
        }
        ASSERT_TRUE(metadata.resolution);
        EXPECT_NEAR(metadata.resolution->x, c.x, 0.001);
        EXPECT_NEAR(metadata.resolution->y, c.y, 0.001);
    }
}

// A big-endian EXIF block whose first directory holds the orientation.
Bytes exifWithOrientation(std::uint16_t orientation) {
    // The bytes are the MM mark, 42, the directory offset 8, a count of one entry, then tag
    // 0x0112, type 3 (SHORT) and count 1. The value fills the first two bytes of a four-byte
    // field, so two zeros pad it, and four more say that no directory follows. That makes 26 bytes
    // in all.
    return Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1} +
           Bytes{static_cast<std::uint8_t>(orientation >> 8),
                 static_cast<std::uint8_t>(orientation),
                 0,
                 0,
                 0,
                 0,
                 0,
                 0};
}

TEST(PngOrientation, AnExifChunkBeforeTheImageDataTurnsThePicture) {
    const Bytes exif = exifWithOrientation(6);
    struct Case {
        const char* name;
        Bytes file;
        int orientation;
    };
    // The chunk counts with value 6 ahead of the image data. The same chunk after the data, one
    // with a bad CRC, or one with value 9 leaves the orientation at 1.
    const Case cases[] = {
        {"before", pngWith(chunk("eXIf", exif)), 6},
        {"after the image data", pngWith({}, chunk("eXIf", exif)), 1},
        {"bad CRC", pngWith(damagedCrc(chunk("eXIf", exif))), 1},
        {"unknown value", pngWith(chunk("eXIf", exifWithOrientation(9))), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // AsStored reports the orientation without applying it, so the width stays 4 in each case.
        const PictureSize stored = readPictureSize(c.file, "turned.png", Orient::AsStored);
        EXPECT_EQ(stored.width, 4);
        EXPECT_EQ(stored.orientation, c.orientation);
        // Without an orientation argument the rows come upright. Value 6 is a quarter turn, so the
        // 4 x 3 picture becomes 3 wide. readPictureSize has to agree with the rows, or a caller
        // would size its buffers wrongly.
        const std::unique_ptr<PictureRows> upright = openPictureRows(c.file, "turned.png");
        EXPECT_EQ(upright->width(), c.orientation == 6 ? 3 : 4);
        EXPECT_EQ(readPictureSize(c.file, "turned.png").width, upright->width());
    }
}

// A 2 x 2 bitmap with a 56-byte header, 32 bits a pixel, the given alpha mask and pixels per
// metre; its bottom row first.
Bytes bmp32(std::uint32_t alphaMask, const Bytes& pixels, std::int32_t perMetreX,
            std::int32_t perMetreY) {
    // 14 bytes of file header and 56 of picture header, so the pixels start at 70. Bytes that are
    // not set below stay zero.
    Bytes file(14 + 56);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<std::uint32_t>(file.size() + pixels.size()));
    put32(10, static_cast<std::uint32_t>(file.size()));
    put32(14, 56);
    put32(18, 2);
    // A positive height means that the bottom row is stored first; a negative one would mean top
    // first.
    put32(22, 2);
    file[26] = 1;
    file[28] = 32;
    put32(30, 3);  // BI_BITFIELDS
    put32(34, static_cast<std::uint32_t>(pixels.size()));
    put32(38, static_cast<std::uint32_t>(perMetreX));
    put32(42, static_cast<std::uint32_t>(perMetreY));
    // Red, green, blue and alpha masks apply to little-endian 32-bit words, so the bytes in the
    // file run blue, green, red, alpha. The alpha mask at 66 ends exactly where the 56-byte header
    // does; a shorter header would have no room for it.
    put32(54, 0x00FF0000);
    put32(58, 0x0000FF00);
    put32(62, 0x000000FF);
    put32(66, alphaMask);
    return file + pixels;
}

TEST(BmpKeptDetails, AnAlphaMaskGivesAlphaUnlessEveryAlphaIsZero) {
    // BGRA, bottom row first.
    const Bytes pixels = {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255, 1, 2, 3, 7};
    PictureMetadata metadata;
    const Samples read = decode(bmp32(0xFF000000, pixels, 11811, 5906), "alpha.bmp", &metadata);
    // The rows change places and blue and red swap: the first stored pixel 10, 20, 30, 0 is the
    // bottom left one and comes out as 30, 20, 10, 0. Its colour is kept even though its alpha is
    // zero.
    const Samples want{
        2, 2, PixelFormat::rgba8(), {90, 80, 70, 255, 3, 2, 1, 7, 30, 20, 10, 0, 60, 50, 40, 128}};
    expectSameSamples(read, want);
    ASSERT_TRUE(metadata.resolution);
    EXPECT_NEAR(metadata.resolution->x, 300, 0.02);
    EXPECT_NEAR(metadata.resolution->y, 150, 0.02);

    // With the mask still set but each alpha zero, the fourth byte counts as padding. Taken as
    // alpha it would make the whole picture invisible.
    Bytes noAlpha = pixels;
    for (std::size_t i = 3; i < noAlpha.size(); i += 4) {
        noAlpha[i] = 0;
    }
    EXPECT_EQ(decode(bmp32(0xFF000000, noAlpha, 0, 0), "padding.bmp").format, PixelFormat::rgb8());
    EXPECT_EQ(decode(bmp32(0, pixels, 0, 0), "nomask.bmp").format, PixelFormat::rgb8());
    PictureMetadata none;
    // A density on one axis alone gives no resolution, rather than a half-filled one.
    decode(bmp32(0, pixels, 11811, 0), "half.bmp", &none);
    EXPECT_FALSE(none.resolution);
}

// An RGBA tile with a clear square in it, its other pixels from `pattern`.
Samples rgbaWithClearSquare(testing::Pattern pattern, int width, int height, bool clearSquare) {
    const testing::Picture colours = testing::makePicture(width, height, pattern);
    Samples s{width, height, PixelFormat::rgba8(),
              Bytes(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &s.bytes[(static_cast<std::size_t>(y) * width + x) * 4];
            std::memcpy(p, colours.tile.row(y) + x * 3, 3);
            // For the 40 x 30 tile of the test below the clear area is x 10 to 19 and y 0 to 14,
            // with alpha from 10 to 33. Elsewhere alpha is 128 to 255. With clearSquare false no
            // pixel falls below 128, and the GIF should need no transparent entry.
            const bool clear = clearSquare && x >= width / 4 && x < width / 2 && y < height / 2;
            // Alpha on both sides of the half way mark; clear pixels keep a colour of their own.
            p[3] = clear ? static_cast<std::uint8_t>((x + y) % 128) : 128 + (x * y) % 128;
        }
    }
    return s;
}

TEST(GifTransparency, ClearPixelsStayTransparentWhateverThePalette) {
    using testing::Pattern;
    // The patterns put different pressure on the palette, which also has to find room for a clear
    // entry when the square is present.
    for (const Pattern pattern : {Pattern::FewColours, Pattern::Full256, Pattern::Noise}) {
        for (const bool clearSquare : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << "pattern " << static_cast<int>(pattern)
                         << (clearSquare ? " with" : " without") << " a clear square");
            const Samples tile = rgbaWithClearSquare(pattern, 40, 30, clearSquare);
            const Bytes whole = encode(".gif", tile, nullptr);
            // Rows handed over in pieces are kept beside a file on disk until the palette is
            // known: the same bytes come out.
            const testing::TempDir dir;
            {
                // The file starts without a name and gets one from linkAs after finish(), so the
                // name never stands for a half-written tile. The surrounding block ends the
                // encoder and then the file before the bytes are read back.
                auto file = OutputFile::createUnnamed(dir.path().string(), dir.file("t.gif"));
                const auto encoder =
                    startGif({tile.width, tile.height, tile.format, nullptr}, file, {});
                // Thirty rows go over in four pieces of 7 and one of 2.
                for (int y = 0; y < tile.height; y += 7) {
                    encoder->add(tile.view().sub(0, y, tile.width, std::min(7, tile.height - y)));
                }
                encoder->finish();
                ASSERT_TRUE(file.linkAs(dir.file("t.gif")));
            }
            EXPECT_EQ(testing::readBytes(dir.file("t.gif")), whole);

            const Samples back = decode(whole, "t.gif");
            // Without a clear square the GIF reads back with three channels while want keeps four.
            // The loop below therefore steps through the two buffers with different strides.
            ASSERT_EQ(back.format, clearSquare ? PixelFormat::rgba8() : PixelFormat::rgb8());
            const Samples want = asGifKeepsThem(tile);
            for (std::size_t i = 0; i < want.bytes.size() / 4; ++i) {
                const std::uint8_t* got = &back.bytes[i * back.format.channels];
                const std::uint8_t* expected = &want.bytes[i * 4];
                if (clearSquare) {
                    ASSERT_EQ(got[3], expected[3]) << "pixel " << i;
                }
                // Colours are compared just where the palette can hold them exactly. The other
                // patterns may be given nearest colours, so there the test checks transparency
                // alone. Clear pixels are left out because their colour is never seen.
                if (pattern == Pattern::FewColours && expected[3] != 0) {
                    ASSERT_EQ(std::memcmp(got, expected, 3), 0) << "pixel " << i;
                }
            }
        }
    }
}

// What the codec table says a format keeps -------------------------------------------------

Bytes encodeWith(const Codec& codec, const Samples& picture, const PictureMetadata* metadata,
                 const EncoderOptions& options = {}) {
    // Unlike encode above, this takes the codec itself and its options, and hands the picture over
    // in one go.
    OutputFile file = OutputFile::inMemory("tile");
    encodeWhole(*codec.startEncoder({picture.width, picture.height, picture.format, metadata}, file,
                                    options),
                picture.view());
    const ByteBuffer bytes = file.takeBytes();
    return {bytes.data(), bytes.data() + bytes.size()};
}

std::string tileName(const Codec& codec) {
    return "tile" + std::string(*codec.extensions.begin());
}

// An sRGB profile, which every library that checks a profile takes.
Bytes srgbProfile() {
    // The handle is owned by the unique_ptr, which closes it on return after the bytes have been
    // copied out.
    const std::unique_ptr<void, decltype(&cmsCloseProfile)> profile(cmsCreate_sRGBProfile(),
                                                                    cmsCloseProfile);
    cmsUInt32Number size = 0;
    // The first call has no buffer and just reports the size needed; the second fills a buffer of
    // that size.
    cmsSaveProfileToMem(profile.get(), nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile.get(), bytes.data(), &size);
    return bytes;
}

// The parameter points into the codec table, so the table must live as long as the tests do.
class EveryFormat : public ::testing::TestWithParam<const Codec*> {};

// A tile read back has the kind of pixels, the depth, the transparency, the profile and the
// resolution the table says; a lossless one its very samples; and the quality reaches the
// formats said to take one, and them only.
TEST_P(EveryFormat, KeepsWhatTheCodecTableSays) {
    const Codec& codec = *GetParam();
    for (const PixelFormat kind : kKinds) {
        SCOPED_TRACE(formatName(kind));
        // Converting to the tile format first means that the flags below test what the codec
        // stores, not how the source was reduced.
        const Samples tile = convert(makeSamples(kind, 16, 8), codec.tileFormat(kind));
        const Samples back = decode(encodeWith(codec, tile, nullptr), tileName(codec));
        EXPECT_EQ(back.format.grey(), codec.kept.grey && kind.grey());
        EXPECT_EQ(back.format.alpha(),
                  codec.kept.transparency != Transparency::overWhite && kind.alpha());
        // A codec that keeps more than 8 bits hands a 16-bit kind back as 16-bit samples, even if
        // it stores fewer, such as 10. An 8-bit kind stays at 8 and is not widened.
        EXPECT_EQ(back.format.bits, codec.kept.bits > 8 ? kind.bits : 8);
    }

    PictureMetadata metadata;
    // A valid profile is needed here because some libraries check it, and the made-up bytes of
    // someProfile could be refused.
    metadata.iccProfile = srgbProfile();
    metadata.resolution = Resolution{300, 150};
    const Samples picture = makeSamples(PixelFormat::rgb8(), 16, 8);
    PictureMetadata read;
    decode(encodeWith(codec, picture, &metadata), tileName(codec), &read);
    EXPECT_EQ(!read.iccProfile.empty(), codec.kept.iccProfile);
    EXPECT_EQ(read.resolution.has_value(), codec.kept.resolution);

    if (codec.lossless != Lossless::never) {
        EncoderOptions exact;
        // Codecs that are lossless just for an exact source must be told so through the option.
        // For the rest that pass the check above it stays false, and the samples must come back
        // equal without it.
        exact.lossless = codec.lossless == Lossless::fromExactSource;
        expectSameSamples(decode(encodeWith(codec, picture, nullptr, exact), tileName(codec)),
                          picture);
    }
    // Compares the encoded bytes at qualities 20 and 90. A codec without a quality range must give
    // identical output, so an ignored setting and an unlisted one both show up.
    const bool qualityTaken = encodeWith(codec, picture, nullptr, {.quality = 20}) !=
                              encodeWith(codec, picture, nullptr, {.quality = 90});
    EXPECT_EQ(qualityTaken, codec.quality.has_value());
}

std::vector<const Codec*> everyCodec() {
    std::vector<const Codec*> codecs;
    // The loop variable has to be a reference: the address of a copy would dangle after the first
    // round.
    for (const Codec& codec : allCodecs()) {
        codecs.push_back(&codec);
    }
    return codecs;
}

INSTANTIATE_TEST_SUITE_P(Table, EveryFormat, ::testing::ValuesIn(everyCodec()),
                         [](const ::testing::TestParamInfo<const Codec*>& info) {
                             std::string name(info.param->name);
                             // gtest names may not contain spaces, and format names may.
                             std::erase(name, ' ');
                             return name;
                         });

// The line must begin with a bar, which substr(1) drops. "| | JPEG |" gives "" and "JPEG": the
// last bar ends a cell and starts no new one, because getline finds nothing after it. A cell of
// spaces alone becomes empty.
std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) {
        const auto first = cell.find_first_not_of(' ');
        cells.push_back(first == std::string::npos
                            ? std::string()
                            : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
    }
    return cells;
}

// The README's table of what tiles keep, and its line on animations, say what the codec table
// says: a column for every format of this build, in its order.
TEST(CodecTable, TheReadmeSaysWhatTheTableSays) {
    std::ifstream in(fs::path(TESSELLOR_SOURCE_DIR) / "README.md");
    std::vector<std::vector<std::string>> rows;
    std::string animationLine;
    bool inTable = false;
    for (std::string line; std::getline(in, line);) {
        // The table is known by its empty first header cell and goes on while lines start with a
        // bar. Other tables in the README are skipped unless they start the same way, in which
        // case the row count below fails.
        inTable = line.starts_with("| |") || (inTable && line.starts_with("|"));
        if (inTable) {
            rows.push_back(cellsOf(line));
        }
        if (line.starts_with("Animated ")) {
            animationLine = line;
        }
    }
    ASSERT_EQ(rows.size(), 7u) << "the table: a header, a rule and five rows";

    const auto yes = [](bool kept) { return std::string(kept ? "yes" : "—"); };
    // Each pair holds the label in the first column and the way to word a codec's entry. The order
    // is that of the README rows, since they are matched by position.
    const std::vector<std::pair<std::string, std::function<std::string(const Kept&)>>> kRows = {
        {"colour profile (ICC)", [&](const Kept& k) { return yes(k.iccProfile); }},
        {"resolution (dpi)", [&](const Kept& k) { return yes(k.resolution); }},
        {"transparency",
         [](const Kept& k) {
             return std::string(k.transparency == Transparency::alpha ? "yes"
                                : k.transparency == Transparency::oneClearColour
                                    ? "one clear colour"
                                    : "over white");
         }},
        {"16 bits a sample",
         [](const Kept& k) {
             // 16 bits read "yes", a depth between such as 10 reads "as 10", and 8 gives the dash.
             return k.bits == 16 ? std::string("yes")
                    : k.bits > 8 ? "as " + std::to_string(k.bits)
                                 : std::string("—");
         }},
        {"grey stays grey", [&](const Kept& k) { return yes(k.grey); }},
    };
    std::vector<std::string> expectedHeader{""};
    std::vector<std::string> animated;
    for (const Codec& codec : allCodecs()) {
        expectedHeader.emplace_back(codec.name);
        if (codec.readsAnimation) {
            animated.emplace_back(codec.name);
        }
    }
#if TESSELLOR_EVERY_FORMAT
    // Checked just in builds with every format: a smaller build lacks codecs whose columns the
    // README still shows. Such a build still checks the columns of the codecs it has.
    EXPECT_EQ(rows[0], expectedHeader);
#endif
    for (const Codec& codec : allCodecs()) {
        SCOPED_TRACE(std::string(codec.name));
        // A name that is not found gives the number of cells, which the next line turns into a
        // failure before the column is used.
        const auto column = std::find(rows[0].begin(), rows[0].end(), codec.name) - rows[0].begin();
        ASSERT_LT(column, static_cast<long>(rows[0].size())) << "no column";
        for (std::size_t r = 0; r < kRows.size(); ++r) {
            // The offset of 2 skips the header and the rule below it. at() throws for a row with
            // too few cells instead of reading past its end.
            EXPECT_EQ(rows[r + 2].at(0), kRows[r].first);
            EXPECT_EQ(rows[r + 2].at(static_cast<std::size_t>(column)), kRows[r].second(codec.kept))
                << kRows[r].first;
        }
    }
#if TESSELLOR_EVERY_FORMAT
    std::string names;
    for (std::size_t i = 0; i < animated.size(); ++i) {
        // Joins names as in a sentence: three give "A, B and C", two give "A and B", and one
        // stands alone.
        names += (i == 0 ? "" : i + 1 == animated.size() ? " and " : ", ") + animated[i];
    }
    EXPECT_EQ(animationLine, "Animated " + names + " pictures are cut as their first frame.");
#endif
}

// The texts made from the table, for the help and the quality dialog; formats a build leaves
// out are left out of them too.
TEST(CodecTable, NamesItsFormatsForTheHelpAndTheQualityDialog) {
    // Builds the expected text from the full list, leaving out extensions this build has no codec
    // for. Among those left, the last separator stands before the final one and commas between the
    // others, so a list of one has no separator.
    const auto built = [](std::initializer_list<std::pair<const char*, const char*>> items,
                          const char* lastSeparator) {
        std::vector<std::string> kept;
        for (const auto& [extension, text] : items) {
            if (codecForExtension(extension)) {
                kept.emplace_back(text);
            }
        }
        std::string joined;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            joined += (i == 0 ? "" : i + 1 == kept.size() ? lastSeparator : ", ") + kept[i];
        }
        return joined;
    };
    // The order is part of the check: the entries must stand in the order in which extensionList
    // gives them.
    EXPECT_EQ(extensionList(" or "), built({{".jpg", "jpg"},
                                            {".jpeg", "jpeg"},
                                            {".png", "png"},
                                            {".gif", "gif"},
                                            {".tif", "tif"},
                                            {".tiff", "tiff"},
                                            {".bmp", "bmp"},
                                            {".webp", "webp"},
                                            {".heic", "heic"},
                                            {".heif", "heif"},
                                            {".avif", "avif"},
                                            {".jxl", "jxl"}},
                                           " or "));
    EXPECT_EQ(
        qualityFormatNames(),
        built({{".jpg", "JPEG"}, {".webp", "lossy WebP"}, {".heic", "HEIC"}, {".avif", "AVIF"}},
              " and "));
    // The quality dialog names the formats together under a single setting, so a codec with a
    // range of its own would not fit it.
    for (const Codec& codec : allCodecs()) {
        if (codec.quality) {
            EXPECT_EQ(*codec.quality, tileQuality()) << codec.name << ": one quality for all";
        }
    }
    EXPECT_EQ(tileQuality(), (QualityRange{1, 100, 90}));
    // Options left at their defaults must encode at the standard quality, so a caller that sets
    // nothing gets the same tiles as one that asks for it.
    EXPECT_EQ(EncoderOptions{}.encodingQuality(), tileQuality().standard);
}

}  // namespace
}  // namespace tessellor::codecs
