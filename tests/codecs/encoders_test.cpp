/*
 * Encodes synthetic pictures with the project's encoders and judges the results by independent
 * reading. A round trip runs encoder, file, reference decoder and then the project's own decoder,
 * and compares pixels. For what pixels cannot show, such as chunk sizes, quantisation tables, code
 * widths and row padding, small parsers pick the written bytes apart. Further tests feed the
 * encoders through the row interface, with options, uneven pieces or too few rows, and compare
 * whole files byte for byte. Each test writes to its own temporary directory or in-memory file, so
 * no order between tests matters.
 */
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// after jpeglib.h: which messages exist depends on its configuration
#include <jerror.h>
// clang-format on

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "base/byte_order.h"
#include "base/error.h"
#include "codecs/bmp_encoder.h"
#include "codecs/codec_table.h"
#include "codecs/gif_encoder.h"
#include "codecs/jpeg_compressor.h"
#include "codecs/jpeg_encoder.h"
#include "codecs/picture_decoder.h"
#include "codecs/png_encoder.h"
#include "codecs/tiff_encoder.h"
#include "encoder_test_support.h"

namespace tessellor::codecs {
namespace {

using testing::Pattern;
using testing::Pixels;
using testing::TempDir;

using base::be32;
using base::le16;
using base::le32;

// Reference decoders ------------------------------------------------------------------------

Pixels decodeWithLibpng(const std::string& path) {
    // libpng's simplified reader wants a zeroed structure with only the version filled in before
    // the first call. When a read fails the library releases its own state and leaves the reason
    // in image.message, so throwing here needs no cleanup.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        throw std::runtime_error(image.message);
    }
    // The format has to be set between the two read calls. It asks libpng to convert whatever is
    // stored to 8-bit RGB, and PNG_IMAGE_SIZE below is computed from it, so sizing the buffer
    // earlier would give a wrong length. The row stride of 0 in the final call means tightly
    // packed rows, which is the layout of Pixels.
    image.format = PNG_FORMAT_RGB;
    Pixels p{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
        throw std::runtime_error(image.message);
    }
    return p;
}

// Stands in for libjpeg's default error_exit, which ends the process. The library assumes this
// handler never comes back, so it must leave by throwing. The message is formatted into a local
// buffer first and copied into the exception.
[[noreturn]] void throwJpegTestError(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    throw std::runtime_error(text);
}

Pixels decodeWithLibjpeg(const std::string& path) {
    const std::vector<std::uint8_t> bytes = testing::readBytes(path);
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = throwJpegTestError;
    jpeg_create_decompress(&cinfo);
    // Destroys the decompressor on every way out, including an exception thrown from error_exit in
    // one of the calls below. It is set up only after jpeg_create_decompress, when there is
    // something to destroy.
    std::unique_ptr<jpeg_decompress_struct, void (*)(jpeg_decompress_struct*)> guard(
        &cinfo, jpeg_destroy_decompress);
    // The library reads straight from this memory and does not copy it, so bytes has to outlive
    // the decompression.
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    // jpeg_read_header fills in a default output colour space, so this choice must come after it,
    // and before jpeg_start_decompress, which fixes the output size and conversion.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    Pixels p{static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), {}};
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and selects
    // the next row of the buffer.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = p.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * p.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return p;
}

struct GifCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

// Returns the whole GIF read into memory, with the caller owning the handle. The two failures
// report differently: opening gives its code through the out parameter because there is no handle
// yet, while reading leaves it in gif->Error, which is turned into text before the handle is
// closed by unwinding.
GifFile slurpGif(const std::string& path) {
    int error = 0;
    GifFile gif(DGifOpenFileName(path.c_str(), &error));
    if (!gif) {
        throw std::runtime_error(GifErrorString(error));
    }
    if (DGifSlurp(gif.get()) != GIF_OK) {
        throw std::runtime_error(GifErrorString(gif->Error));
    }
    return gif;
}

Pixels decodeWithGiflib(const std::string& path) {
    GifFile gif = slurpGif(path);
    // Looks at the first image alone and takes the size from its descriptor, not from the logical
    // screen. An image's own colour table, where present, takes precedence over the global one.
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    Pixels p{image.ImageDesc.Width, image.ImageDesc.Height, {}};
    for (int i = 0; i < p.width * p.height; ++i) {
        const GifColorType c = map->Colors[image.RasterBits[i]];
        p.rgb.insert(p.rgb.end(), {c.Red, c.Green, c.Blue});
    }
    return p;
}

// A strict reading of the LZW data that giflib glosses over: the codes must start with a clear
// code, widen exactly when the decoder expects, and end with the end code and the terminator.
Pixels decodeGifStrictly(const std::string& path) {
    const std::vector<std::uint8_t> b = testing::readBytes(path);
    // The low three bits n of the packed byte stand for 2^(n+1) table entries, so n = 1 gives 2 <<
    // 1 = 4 and n = 7 gives 256.
    const int tableEntries = 2 << (b[10] & 7);
    // The signature and screen descriptor take 13 bytes and the colour table three per entry. The
    // image descriptor is expected right after that, so a file with an extension block in between
    // would be misread here. Within the descriptor, width stands at offset 5 and height at 7, and
    // its 10 bytes are followed by the minimum code size.
    std::size_t at = 13 + static_cast<std::size_t>(tableEntries) * 3;
    Pixels p{le16(&b[at + 5]), le16(&b[at + 7]), {}};
    at += 10;
    const int minCodeSize = b[at++];
    std::vector<std::uint8_t> data;
    // Joins the data sub-blocks, each a length byte followed by that many bytes, into one stream,
    // since codes may straddle block borders. The loop stops on the zero length that ends the
    // list, so at then stands on the terminator and only the trailer byte should follow it.
    while (at < b.size() && b[at] != 0) {
        data.insert(data.end(), b.begin() + at + 1, b.begin() + at + 1 + b[at]);
        at += 1 + b[at];
    }
    EXPECT_EQ(at + 2, b.size()) << "block terminator and trailer end the file";

    // For a minimum code size of 2 the literals are 0 to 3, clear is 4, end is 5, the first free
    // entry is 6 and codes start out 3 bits wide.
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    // The table is a set of chains: each code holds its last index in suffix, the code for
    // everything before that in prefix, and its first index in first. A prefix of -1 ends a chain,
    // as for the literals. Codes are at most 12 bits wide, hence 4096 entries.
    std::vector<int> prefix(4096, -1);
    std::vector<std::uint8_t> suffix(4096);
    std::vector<std::uint8_t> first(4096);
    for (int i = 0; i < clear; ++i) {
        suffix[i] = first[i] = static_cast<std::uint8_t>(i);
    }
    int codeSize = minCodeSize + 1;
    int available = clear + 2;
    int previous = -1;
    bool started = false;
    std::size_t bit = 0;
    std::vector<int> indices;
    // Following the prefixes yields a string back to front, so the part just appended is reversed
    // in place; what was there before start is left alone.
    auto output = [&](int code) {
        const std::size_t start = indices.size();
        for (; code >= 0; code = prefix[code]) {
            indices.push_back(suffix[code]);
        }
        std::reverse(indices.begin() + static_cast<std::ptrdiff_t>(start), indices.end());
    };
    for (;;) {
        // Checking for a whole code before reading it keeps the bit loop inside data, and
        // guarantees that bit never passes the end, which the unsigned subtraction after the loop
        // relies on.
        if (bit + codeSize > data.size() * 8) {
            ADD_FAILURE() << "no end code";
            break;
        }
        int code = 0;
        // GIF packs codes from the least significant bit up, so the first bit read becomes bit 0
        // of the code, across byte borders too.
        for (int i = 0; i < codeSize; ++i, ++bit) {
            code |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
        }
        if (!started) {
            EXPECT_EQ(code, clear) << "the first code clears";
            started = true;
        }
        // A clear code, at the start or later, returns the width and the next free entry to their
        // initial values. Old entries need no wiping, because a code is checked against available
        // before use and entries are rewritten as the table grows again.
        if (code == clear) {
            codeSize = minCodeSize + 1;
            available = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end) {
            break;
        }
        // The first code after a clear has no predecessor, so it adds no table entry and can only
        // be a literal.
        if (previous < 0) {
            EXPECT_LT(code, clear);
            output(code);
        } else {
            // A code may be equal to available, naming the entry this very step is about to
            // create, but nothing higher. With a full table of 4096 no entry can be created, so
            // equality is an error there as well.
            if (code > available || (code == available && available == 4096)) {
                ADD_FAILURE() << "code " << code << " beyond the table at " << available;
                break;
            }
            // The new entry is the previous string plus the first index of the current one. If the
            // code is the entry being created, its string begins like the previous string, so its
            // first index is that of previous. The entry has to be stored before output is called,
            // or this case would follow an unset chain.
            const std::uint8_t head = code == available ? first[previous] : first[code];
            if (available < 4096) {
                prefix[available] = previous;
                suffix[available] = head;
                first[available] = first[previous];
                ++available;
            }
            output(code);
            // Widens as soon as the next free entry no longer fits the width. With a minimum code
            // size of 2, the first literal adds nothing, the second code fills entry 6 and the
            // third entry 7; available is then 8 = 1 << 3, so the fourth code is read with 4 bits.
            // At 12 bits the width stays, even when the table is full.
            if (available == (1 << codeSize) && codeSize < 12) {
                ++codeSize;
            }
        }
        previous = code;
    }
    // Fewer than 8 bits may remain, the padding of the last byte; a whole spare byte would mean
    // data after the end code.
    EXPECT_EQ((data.size() * 8 - bit) < 8, true) << "data after the end code";
    EXPECT_EQ(indices.size(), static_cast<std::size_t>(p.width) * p.height);
    for (int index : indices) {
        const std::uint8_t* c = &b[13 + static_cast<std::size_t>(index) * 3];
        p.rgb.insert(p.rgb.end(), {c[0], c[1], c[2]});
    }
    return p;
}

// Our strict reading and giflib's must agree.
Pixels decodeGif(const std::string& path) {
    Pixels strict = decodeGifStrictly(path);
    Pixels reference = decodeWithGiflib(path);
    EXPECT_TRUE(strict.rgb == reference.rgb) << "giflib reads other pixels";
    return reference;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

// Trusts the file to hold 8-bit interleaved RGB, since each scanline is written straight into
// width * 3 bytes of the buffer; TiffEncoder.WritesOneLzwPredictedRgbPage checks that layout. Rows
// are read in ascending order because LZW strips cannot be entered at an arbitrary row.
Pixels decodeWithLibtiff(const std::string& path) {
    TiffFile tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) {
        throw std::runtime_error("TIFFOpen failed");
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    Pixels p{static_cast<int>(width), static_cast<int>(height), {}};
    p.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif.get(), p.rgb.data() + y * width * 3, y, 0) < 0) {
            throw std::runtime_error("TIFFReadScanline failed");
        }
    }
    return p;
}

// BMP is simple enough to read here, with every header field checked on the way.
Pixels decodeBmpStrictly(const std::string& path) {
    const std::vector<std::uint8_t> b = testing::readBytes(path);
    EXPECT_GE(b.size(), 54u);
    // An EXPECT records a failure and carries on, so this return is what keeps the header reads
    // below inside the file.
    if (b.size() < 54) {
        return {};
    }
    const int width = static_cast<int>(le32(&b[18]));
    const int height = static_cast<int>(le32(&b[22]));
    // Rounds a row up to a multiple of four bytes: a width of 2 gives 6 bytes, and (6 + 3) / 4 * 4
    // = 8; a width of 4 gives 12 and stays 12.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le32(&b[2]), b.size());  // file size
    EXPECT_EQ(le32(&b[6]), 0u);        // reserved
    EXPECT_EQ(le32(&b[10]), 54u);      // pixel offset
    EXPECT_EQ(le32(&b[14]), 40u);      // BITMAPINFOHEADER
    EXPECT_GT(height, 0);              // bottom-up
    EXPECT_EQ(le16(&b[26]), 1);        // planes
    EXPECT_EQ(le16(&b[28]), 24);       // bits per pixel
    EXPECT_EQ(le32(&b[30]), 0u);       // BI_RGB
    EXPECT_EQ(le32(&b[34]), rowBytes * height);
    EXPECT_EQ(le32(&b[46]), 0u);  // colours used
    EXPECT_EQ(b.size(), 54 + rowBytes * height);
    Pixels p{width, height, {}};
    // With a size that does not match the header, the pixel loop could run past the data. The
    // picture is returned with its dimensions but no pixels, so a comparison with the source also
    // fails.
    if (b.size() != 54 + rowBytes * height) {
        return p;
    }
    // The file stores the bottom row first, so going through its rows from last to first appends
    // the picture from the top down. Each pixel is stored as blue, green, red and is turned round
    // on the way.
    for (int y = height - 1; y >= 0; --y) {
        const std::uint8_t* row = &b[54 + static_cast<std::size_t>(y) * rowBytes];
        for (int x = 0; x < width; ++x) {
            p.rgb.insert(p.rgb.end(), {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]});
        }
        for (std::size_t i = static_cast<std::size_t>(width) * 3; i < rowBytes; ++i) {
            EXPECT_EQ(row[i], 0) << "row padding";
        }
    }
    return p;
}

// Round trips --------------------------------------------------------------------------------

// Our encoder of a format beside the reference decoder of its own library.
struct ReferenceCodec {
    // Doubles as the extension of the encoded file and as the first part of the generated test
    // name, so it has to stay usable as both.
    const char* name;
    std::function<void(RasterView, OutputFile&)> encode;
    std::function<Pixels(const std::string&)> decode;
};

const ReferenceCodec kPng{"png", encodePng, decodeWithLibpng};
const ReferenceCodec kJpeg{"jpg", encodeJpeg, decodeWithLibjpeg};
const ReferenceCodec kGif{"gif", encodeGif, decodeGif};
const ReferenceCodec kTiff{"tif", encodeTiff, decodeWithLibtiff};
const ReferenceCodec kBmp{"bmp", encodeBmp, decodeBmpStrictly};

// Expects two pictures of equal, non-zero sample count: the length of a drives the loop and the
// division, and b is indexed without a check. The samples are subtracted as int, so a negative
// difference does not wrap. For {10, 20} against {12, 19} the result is (2 + 1) / 2 = 1.5.
double meanAbsoluteError(const Pixels& a, const Pixels& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        sum += std::abs(a.rgb[i] - b.rgb[i]);
    }
    return sum / static_cast<double>(a.rgb.size());
}

struct RoundTripCase {
    // Points at one of the constants above; the test recognises JPEG by comparing this address, so
    // a copy of kJpeg would be held to the exact comparison.
    const ReferenceCodec* codec;
    Pattern pattern;
    int width;
    int height;
    double tolerance;  // mean absolute error per sample; 0 = exact
};

// GoogleTest finds this overload by argument type and prints it for a failing case in place of the
// raw bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.codec->name << " " << c.width << "x" << c.height;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodesBackToTheTile) {
    const RoundTripCase& c = GetParam();
    TempDir dir;
    const testing::Picture picture = testing::makePicture(c.width, c.height, c.pattern);
    const std::string path = dir.file(std::string("tile.") + c.codec->name);
    testing::encodeToFile(c.codec->encode, picture.tile, path);

    const Pixels expected = testing::pixelsOf(picture.tile);
    const Pixels decoded = c.codec->decode(path);
    // These are ASSERTs because the comparisons further down index both pictures by the same
    // positions; unequal sizes have to end the test first.
    ASSERT_EQ(decoded.width, c.width);
    ASSERT_EQ(decoded.height, c.height);
    ASSERT_EQ(decoded.rgb.size(), expected.rgb.size());
    // Our own decoder must read what the reference library reads.
    const Pixels ours = testing::pixelsOf(decodePicture(path));
    ASSERT_EQ(ours.width, c.width);
    ASSERT_EQ(ours.height, c.height);
    // Two JPEG decoders may round differently in the inverse transform, colour conversion and
    // chroma upsampling, so a small mean difference is allowed. Decoding the other formats leaves
    // no such freedom, so there the two readings must be identical, even where the GIF encoder
    // itself has reduced the colours.
    if (c.codec == &kJpeg) {
        EXPECT_LE(meanAbsoluteError(ours, decoded), 1.0);
    } else {
        EXPECT_TRUE(ours.rgb == decoded.rgb);
    }
    if (c.tolerance == 0) {
        EXPECT_TRUE(decoded.rgb == expected.rgb);
    } else {
        EXPECT_LE(meanAbsoluteError(decoded, expected), c.tolerance);
        // Lossy coding may move single pixels, not the picture's overall colour.
        for (int channel = 0; channel < 3; ++channel) {
            // Compares the mean of each channel separately, which the error over all samples can
            // hide. A shift of 3 in red alone adds only 3 / 3 = 1 to the mean absolute error,
            // within the JPEG tolerance of 2, but exceeds the 2.5 allowed here.
            double before = 0;
            double after = 0;
            for (std::size_t i = channel; i < expected.rgb.size(); i += 3) {
                before += expected.rgb[i];
                after += decoded.rgb[i];
            }
            const double pixels = static_cast<double>(expected.rgb.size() / 3);
            EXPECT_NEAR(after / pixels, before / pixels, 2.5) << "channel " << channel;
        }
    }
}

std::vector<RoundTripCase> roundTripCases() {
    std::vector<RoundTripCase> cases;
    // The sizes run from a single pixel to one with many blocks and codes, and none of the widths
    // is a multiple of 4, so BMP rows always need padding. 17 is one more than the 16-pixel blocks
    // of 4:2:0 JPEG, and 301 x 203 leaves partial blocks on both edges.
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 3}, {17, 9}, {301, 203}};
    for (const auto& [w, h] : sizes) {
        for (const ReferenceCodec* codec : {&kPng, &kTiff, &kBmp}) {
            cases.push_back({codec, Pattern::Smooth, w, h, 0});
            cases.push_back({codec, Pattern::Noise, w, h, 0});
        }
        // Few colours come out exact, whatever the table growth and clear codes do.
        cases.push_back({&kGif, Pattern::TwoColours, w, h, 0});
        cases.push_back({&kGif, Pattern::FewColours, w, h, 0});
        cases.push_back({&kGif, Pattern::Full256, w, h, 0});
        cases.push_back({&kJpeg, Pattern::Smooth, w, h, 2.0});
    }
    // A GIF colour table holds at most 256 colours, so these two patterns are compared with a
    // tolerance. Noise gets the wider one, having no groups of similar colours for a small palette
    // to settle on.
    cases.push_back({&kGif, Pattern::Smooth, 301, 203, 9.0});
    cases.push_back({&kGif, Pattern::Noise, 301, 203, 40.0});
    cases.push_back({&kTiff, Pattern::Noise, 1500, 400, 0});  // several strips
    return cases;
}

// Builds names such as png_Smooth_17x9. GoogleTest requires them to be unique within the suite and
// made of letters, digits and underscores. A pattern missing from the map makes at() throw, so a
// new one used in roundTripCases has to be entered here too.
std::string roundTripName(const ::testing::TestParamInfo<RoundTripCase>& info) {
    static const std::map<Pattern, std::string> kPatterns = {{Pattern::Smooth, "Smooth"},
                                                             {Pattern::FewColours, "FewColours"},
                                                             {Pattern::Full256, "Full256"},
                                                             {Pattern::TwoColours, "TwoColours"},
                                                             {Pattern::Noise, "Noise"}};
    const RoundTripCase& c = info.param;
    return std::string(c.codec->name) + "_" + kPatterns.at(c.pattern) + "_" +
           std::to_string(c.width) + "x" + std::to_string(c.height);
}

INSTANTIATE_TEST_SUITE_P(Encoders, RoundTrip, ::testing::ValuesIn(roundTripCases()), roundTripName);

// PNG ----------------------------------------------------------------------------------------

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// Splits a PNG file into its chunks, checking signature, lengths and checksums as it goes. The
// file must have at least the 8 signature bytes, which are compared without a size check.
std::vector<Chunk> readChunks(const std::vector<std::uint8_t>& file) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_EQ(std::memcmp(file.data(), kSignature, 8), 0);
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    // A chunk has 12 bytes besides its data: 4 of length, 4 of type and 4 of CRC. The loop needs
    // that much to read the length at all, and the check inside then makes sure that the data and
    // CRC fit too.
    while (at + 12 <= file.size()) {
        const std::uint32_t length = be32(&file[at]);
        if (at + 12 + length > file.size()) {
            ADD_FAILURE() << "chunk runs past the end";
            break;
        }
        Chunk chunk{std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
                    {file.begin() + at + 8, file.begin() + at + 8 + length}};
        // The CRC covers the type and the data but not the length field, hence the start at offset
        // 4 and the 4 extra bytes.
        const uLong crc = crc32(0, &file[at + 4], 4 + length);
        EXPECT_EQ(be32(&file[at + 8 + length]), crc) << chunk.type << " CRC";
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size()) << "bytes after the last chunk";
    return chunks;
}

TEST(PngEncoder, WritesIhdrSubFilteredIdatsOfAtMost65535BytesAndIend) {
    TempDir dir;
    const int width = 400;
    const int height = 300;  // noise: 360,000 bytes of pixels, several IDAT chunks
    const testing::Picture picture = testing::makePicture(width, height, Pattern::Noise);
    const std::string path = dir.file("tile.png");
    testing::encodeToFile(encodePng, picture.tile, path);
    const std::vector<Chunk> chunks = readChunks(testing::readBytes(path));

    // IHDR, IEND and at least two IDATs; with fewer, the rule about full chunks below would not be
    // exercised.
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_TRUE(chunks.back().data.empty());
    // Width and height are big-endian: 1 * 256 + 144 = 400 and 1 * 256 + 44 = 300. Then come 8
    // bits per sample, colour type 2 for RGB, and zeros for the compression method, filter method
    // and no interlacing.
    const std::uint8_t expectedIhdr[13] = {0, 0, 1, 144, 0, 0, 1, 44, 8, 2, 0, 0, 0};
    EXPECT_EQ(chunks.front().data, std::vector<std::uint8_t>(expectedIhdr, expectedIhdr + 13));

    std::vector<std::uint8_t> zlibStream;
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].type, "IDAT");
        EXPECT_LE(chunks[i].data.size(), 65535u);
        if (i + 2 < chunks.size()) {
            EXPECT_EQ(chunks[i].data.size(), 65535u) << "only the last IDAT may be short";
        }
        zlibStream.insert(zlibStream.end(), chunks[i].data.begin(), chunks[i].data.end());
    }
    ASSERT_GE(zlibStream.size(), 2u);
    EXPECT_EQ(zlibStream[1] >> 6, 3) << "compression level 7 to 9 in the zlib header";

    // Every row is preceded by its filter byte, so a row is 1 + 1200 = 1201 bytes and the picture
    // 360,300. The one spare byte in the buffer lets a stream that is a byte too long unpack, and
    // show up in the size comparison.
    const std::size_t rowBytes = 1 + static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> raw(rowBytes * height + 1);
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, zlibStream.data(), zlibStream.size()), Z_OK);
    ASSERT_EQ(rawSize, rowBytes * height);
    for (int y = 0; y < height; ++y) {
        ASSERT_EQ(raw[y * rowBytes], 1) << "row " << y << " is not Sub-filtered";
    }
}

TEST(PngEncoder, RefusesAnEmptyTile) {
    TempDir dir;
    const Raster empty(0, 5);
    auto file = OutputFile::createNew(dir.file("empty.png"));
    EXPECT_THROW(encodePng(empty, *file), base::Error);
}

// JPEG ---------------------------------------------------------------------------------------

// The example tables of the JPEG standard (Annex K), in natural order.
constexpr std::array<int, 64> kLuminanceTable = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominanceTable = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Maps a position in the zigzag scan to its index in a row-by-row 8 x 8 block: position 2 maps to
// 8, the first entry of the second row.
constexpr std::array<int, 64> kZigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A standard table scaled for `quality` as the IJG library scales it, in the zigzag order of a
// DQT segment.
std::vector<std::uint8_t> scaledTable(const std::array<int, 64>& table, int quality) {
    // Quality must be at least 1, as it is a divisor here. At 90 the scale is 200 - 180 = 20, so
    // the table value 16 becomes (16 * 20 + 50) / 100 = 3. At 100 the scale is 0 and every entry
    // is raised to 1, since a divisor of 0 is not allowed; at 10 the scale is 500 and 99 would
    // become 495, cut to 255 to fit a byte.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::vector<std::uint8_t> zigzag(64);
    for (int k = 0; k < 64; ++k) {
        const int scaled = (table[kZigzagToNatural[k]] * scale + 50) / 100;
        zigzag[k] = static_cast<std::uint8_t>(std::clamp(scaled, 1, 255));
    }
    return zigzag;
}

std::vector<std::uint8_t> quality90(const std::array<int, 64>& table) {
    return scaledTable(table, 90);
}

struct Segment {
    int marker;
    std::vector<std::uint8_t> data;
};

// The marker segments up to the first scan, then the markers found in the entropy-coded data.
std::vector<Segment> readSegments(const std::vector<std::uint8_t>& file) {
    std::vector<Segment> segments;
    EXPECT_GE(file.size(), 4u);
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);
    std::size_t at = 2;
    while (at + 4 <= file.size()) {
        EXPECT_EQ(file[at], 0xFF);
        const int marker = file[at + 1];
        // The length counts its own two bytes but not the two of the marker. The payload therefore
        // runs from at + 4 to at + 2 + length, and the next marker follows directly.
        const std::size_t length = (file[at + 2] << 8) | file[at + 3];
        segments.push_back({marker, {file.begin() + at + 4, file.begin() + at + 2 + length}});
        at += 2 + length;
        // The start-of-scan header is the last segment that can be skipped by length; the
        // compressed data after it has none and must be searched byte by byte.
        if (marker == 0xDA) {
            break;
        }
    }
    for (; at + 1 < file.size(); ++at) {
        // Inside compressed data an FF byte is followed by a stuffed 00, and repeated FFs are
        // fill, so neither counts as a marker. What remains is recorded with empty data, which is
        // how the end-of-image marker D9 and any restart markers reach the list.
        if (file[at] == 0xFF && file[at + 1] != 0 && file[at + 1] != 0xFF) {
            segments.push_back({file[at + 1], {}});
            ++at;
        }
    }
    return segments;
}

TEST(JpegEncoder, WritesBaselineJfif420AtQuality90WithStandardHuffmanTables) {
    TempDir dir;
    const testing::Picture picture = testing::makePicture(100, 60, Pattern::Smooth);
    const std::string path = dir.file("tile.jpg");
    testing::encodeToFile(encodeJpeg, picture.tile, path);
    const std::vector<Segment> segments = readSegments(testing::readBytes(path));

    std::multiset<int> markers;
    for (const Segment& s : segments) {
        markers.insert(s.marker);
    }
    EXPECT_EQ(markers.count(0xE0), 1u);
    EXPECT_EQ(markers.count(0xC0), 1u) << "one baseline frame";
    EXPECT_EQ(markers.count(0xDA), 1u) << "one scan";
    EXPECT_EQ(markers.count(0xDD), 0u) << "restart interval";
    for (int rst = 0xD0; rst <= 0xD7; ++rst) {
        EXPECT_EQ(markers.count(rst), 0u) << "restart marker";
    }
    EXPECT_EQ(segments.back().marker, 0xD9);

    std::map<int, std::vector<std::uint8_t>> quantTables;
    std::map<int, std::vector<std::uint8_t>> huffmanCounts;  // class << 4 | id -> 16 counts
    for (const Segment& s : segments) {
        const std::vector<std::uint8_t>& d = s.data;
        switch (s.marker) {
            case 0xE0:
                EXPECT_EQ(std::string(d.begin(), d.begin() + 5), std::string("JFIF\0", 5));
                break;
            case 0xDB:
                // One segment may carry several tables, each of 65 bytes: precision in the high
                // and id in the low four bits of the first byte, then 64 values in zigzag order.
                for (std::size_t at = 0; at + 65 <= d.size(); at += 65) {
                    EXPECT_EQ(d[at] >> 4, 0) << "8-bit table";
                    quantTables[d[at] & 15] = {d.begin() + at + 1, d.begin() + at + 65};
                }
                break;
            case 0xC4:
                // Huffman tables vary in length: a class and id byte, 16 counts of codes per
                // length, then as many symbols as the counts add up to. The standard luminance DC
                // table has 1 + 5 + 6 * 1 = 12 symbols and so takes 17 + 12 = 29 bytes. The
                // symbols are stepped over; only the counts are compared.
                for (std::size_t at = 0; at + 17 <= d.size();) {
                    std::vector<std::uint8_t> counts(d.begin() + at + 1, d.begin() + at + 17);
                    int values = 0;
                    for (int n : counts) {
                        values += n;
                    }
                    huffmanCounts[d[at]] = counts;
                    at += 17 + values;
                }
                break;
            case 0xC0: {
                // The frame header gives the sample precision, then the height before the width,
                // then the number of components. That number is asserted, as the nine bytes
                // compared next exist only for three components.
                EXPECT_EQ(d[0], 8);
                EXPECT_EQ((d[1] << 8) | d[2], 60);
                EXPECT_EQ((d[3] << 8) | d[4], 100);
                ASSERT_EQ(d[5], 3);
                // Three bytes per component: id, sampling factors and quantisation table. 0x22
                // gives the luminance two samples each way for every one of the chroma components'
                // 0x11, which makes the picture 4:2:0.
                const std::uint8_t expected[9] = {1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
                EXPECT_EQ(std::vector<std::uint8_t>(d.begin() + 6, d.begin() + 15),
                          std::vector<std::uint8_t>(expected, expected + 9))
                    << "component ids, sampling factors 2x2 / 1x1 / 1x1, tables";
                break;
            }
            default:
                break;
        }
    }
    // A table missing from the file is created empty by operator[], so the comparison fails with a
    // readable message instead of throwing.
    EXPECT_EQ(quantTables[0], quality90(kLuminanceTable));
    EXPECT_EQ(quantTables[1], quality90(kChrominanceTable));

    // The high digit of the key is the class, 0 for DC and 1 for AC, and the low digit the table
    // id. Comparing the whole maps also rejects any additional table.
    const std::map<int, std::vector<std::uint8_t>> standardCounts = {
        {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
        {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}},
        {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}},
        {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}}};
    EXPECT_EQ(huffmanCounts, standardCounts);
}

// The quantisation tables by id, from a file's DQT segments.
std::map<int, std::vector<std::uint8_t>> quantisationTables(const std::vector<std::uint8_t>& file) {
    std::map<int, std::vector<std::uint8_t>> tables;
    for (const Segment& s : readSegments(file)) {
        // The marker test sits in the loop condition, so other segments are passed over. Where an
        // id is defined twice, the later table replaces the earlier.
        for (std::size_t at = 0; s.marker == 0xDB && at + 65 <= s.data.size(); at += 65) {
            tables[s.data[at] & 15] = {s.data.begin() + at + 1, s.data.begin() + at + 65};
        }
    }
    return tables;
}

TEST(JpegEncoder, TheQualityOfTheOptionsScalesTheQuantisationTables) {
    const testing::Picture picture = testing::makePicture(40, 24, Pattern::Smooth);
    // 49, 50 and 51 straddle the change of formula, with scales of 102, 100 and 98. The ends
    // exercise the clamping: quality 1 scales by 5000 and turns every entry into 255, quality 100
    // turns every entry into 1.
    for (const int quality : {1, 10, 49, 50, 51, 75, 90, 100}) {
        SCOPED_TRACE(quality);
        OutputFile file = OutputFile::inMemory("tile");
        // The encoder is a temporary that lives until the end of this statement, so it is gone
        // before the bytes are taken from the file.
        encodeWhole(*startJpeg({40, 24}, file, EncoderOptions{quality}), picture.tile);
        const ByteBuffer bytes = file.takeBytes();
        const std::vector<std::uint8_t> data(bytes.data(), bytes.data() + bytes.size());
        const auto tables = quantisationTables(data);
        ASSERT_EQ(tables.size(), 2u);
        EXPECT_EQ(tables.at(0), scaledTable(kLuminanceTable, quality));
        EXPECT_EQ(tables.at(1), scaledTable(kChrominanceTable, quality));
    }
}

TEST(JpegEncoder, TheDefaultOptionsGiveTheBytesOfQuality90) {
    const testing::Picture picture = testing::makePicture(33, 17, Pattern::Noise);
    const auto encode = [&](const EncoderOptions& options) {
        OutputFile file = OutputFile::inMemory("tile");
        encodeWhole(*startJpeg({33, 17}, file, options), picture.tile);
        const ByteBuffer bytes = file.takeBytes();
        return std::vector<std::uint8_t>(bytes.data(), bytes.data() + bytes.size());
    };
    OutputFile whole = OutputFile::inMemory("tile");
    encodeJpeg(picture.tile, whole);
    const ByteBuffer bytes = whole.takeBytes();
    const std::vector<std::uint8_t> reference(bytes.data(), bytes.data() + bytes.size());
    EXPECT_EQ(encode(EncoderOptions{}), reference);
    EXPECT_EQ(encode(EncoderOptions{90}), reference);
    // Shows that the option has an effect at all; if it were ignored, the two equalities above
    // would hold just the same.
    EXPECT_NE(encode(EncoderOptions{89}), reference);
}

TEST(JpegEncoder, AQualityOutOfRangeIsRefusedBeforeAnyByte) {
    // 0 and 101 lie just outside the accepted range of 1 to 100.
    for (const int quality : {0, -1, 101, 1000}) {
        SCOPED_TRACE(quality);
        OutputFile file = OutputFile::inMemory("tile");
        try {
            startJpeg({8, 8}, file, EncoderOptions{quality});
            ADD_FAILURE() << "accepted";
        } catch (const base::Error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "JPEG quality " + std::to_string(quality) + " is not within 1 to 100.");
        }
        // Checked outside the try block, after the failed start, so that anything written before
        // the refusal would be noticed.
        EXPECT_EQ(file.size(), 0u);
    }
}

// libjpeg's failures say why in its own words after their number; memory it cannot have is told
// as memory (std::bad_alloc), not as a JPEG error.
TEST(JpegEncoder, LibraryFailuresSayWhyAndMemoryIsMemory) {
    OutputFile file = OutputFile::inMemory("tile");
    try {
        // One pixel more than the 65,500 libjpeg accepts in either direction. The expected number
        // is built from the library's own constant, because its value varies with the library's
        // configuration.
        encodeJpeg(Raster(65501, 1), file);
        ADD_FAILURE() << "encoded";
    } catch (const base::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG) +
                      ": Maximum supported image dimension is 65500 pixels");
    }
    // libjpeg's memory manager failing (here for a request past its largest).
    Compressor compressor;
    // libjpeg's compress structure begins with the fields of the common one, which makes this cast
    // the usual way to reach the shared memory manager.
    j_common_ptr common = reinterpret_cast<j_common_ptr>(compressor.get());
    // The request of 2^40 bytes is beyond what alloc_small accepts, so the library fails at once
    // without the machine having to run out of memory. It has to go through call, which is where
    // the library's failure becomes the C++ exception expected here.
    EXPECT_THROW(compressor.call([&] {
        (*common->mem->alloc_small)(common, JPOOL_IMAGE, std::size_t{1} << 40);
    }),
                 std::bad_alloc);
}

// The formats that take no quality take the options and write the same bytes whatever they say.
TEST(RowEncoders, FormatsWithoutAQualityPassItOver) {
    const testing::Picture picture = testing::makePicture(21, 13, Pattern::Noise);
    for (const Codec& codec : allCodecs()) {
        if (codec.quality) {
            continue;
        }
        SCOPED_TRACE(std::string(codec.name));
        const auto encode = [&](int quality) {
            OutputFile file = OutputFile::inMemory("tile");
            encodeWhole(*codec.startEncoder({21, 13}, file, EncoderOptions{quality}), picture.tile);
            const ByteBuffer bytes = file.takeBytes();
            return std::vector<std::uint8_t>(bytes.data(), bytes.data() + bytes.size());
        };
        // Both numbers are valid qualities, so neither can be turned down for its range, and they
        // lie far apart, so a format that used them would very likely write different bytes.
        EXPECT_EQ(encode(1), encode(90));
    }
}

// GIF ----------------------------------------------------------------------------------------

struct GifHeader {
    std::string signature;
    int width;
    int height;
    int tableEntries;
    int minCodeSize;
};

// Reads the fixed part of a GIF that has a global colour table and no extension before its image;
// both are checked by expectations, but the offsets are used regardless. The descriptor's position
// depends on the table size: with 4 entries it is at 13 + 12 = 25, and the minimum code size 10
// bytes later at 35.
GifHeader readGifHeader(const std::vector<std::uint8_t>& b) {
    GifHeader h{std::string(b.begin(), b.begin() + 6), le16(&b[6]), le16(&b[8]), 0, 0};
    EXPECT_TRUE(b[10] & 0x80) << "global colour table";
    h.tableEntries = 2 << (b[10] & 7);
    const std::size_t descriptor = 13 + static_cast<std::size_t>(h.tableEntries) * 3;
    EXPECT_EQ(b[descriptor], 0x2C) << "the image descriptor follows the colour table";
    EXPECT_EQ(b[descriptor + 9], 0) << "no local table, not interlaced";
    h.minCodeSize = b[descriptor + 10];
    return h;
}

struct GifPaletteCase {
    Pattern pattern;
    // 0 means that the number is not checked, for patterns whose exact count does not matter.
    int distinctColours;
    int tableEntries;
    // The logarithm of the table size, except that GIF allows nothing below 2: a table of 2
    // entries still has a minimum code size of 2.
    int minCodeSize;
};

void PrintTo(const GifPaletteCase& c, std::ostream* os) {
    *os << c.distinctColours << " colours, table of " << c.tableEntries;
}

class GifPalette : public ::testing::TestWithParam<GifPaletteCase> {};

TEST_P(GifPalette, SizesTheColourTableToThePicture) {
    const GifPaletteCase& c = GetParam();
    TempDir dir;
    const testing::Picture picture = testing::makePicture(120, 80, c.pattern);
    const Pixels source = testing::pixelsOf(picture.tile);
    std::set<std::array<std::uint8_t, 3>> colours;
    for (std::size_t i = 0; i < source.rgb.size(); i += 3) {
        colours.insert({source.rgb[i], source.rgb[i + 1], source.rgb[i + 2]});
    }
    if (c.distinctColours > 0) {
        ASSERT_EQ(static_cast<int>(colours.size()), c.distinctColours) << "test picture";
    }
    const std::string path = dir.file("tile.gif");
    testing::encodeToFile(encodeGif, picture.tile, path);
    const std::vector<std::uint8_t> bytes = testing::readBytes(path);

    const GifHeader header = readGifHeader(bytes);
    EXPECT_EQ(header.signature, "GIF89a");
    EXPECT_EQ(header.width, 120);
    EXPECT_EQ(header.height, 80);
    EXPECT_EQ(header.tableEntries, c.tableEntries);
    EXPECT_EQ(header.minCodeSize, c.minCodeSize);
    EXPECT_EQ(bytes.back(), 0x3B);

    GifFile gif = slurpGif(path);
    EXPECT_EQ(gif->ImageCount, 1);
    EXPECT_EQ(gif->ExtensionBlockCount, 0) << "no transparency, no animation";
    EXPECT_EQ(gif->SavedImages[0].ExtensionBlockCount, 0);
    // The set is ordered, so its last element is the highest index used; it must lie inside the
    // colour table. It cannot be empty, as the picture has 9,600 pixels.
    std::set<int> used(gif->SavedImages[0].RasterBits, gif->SavedImages[0].RasterBits + 120 * 80);
    EXPECT_LE(*used.rbegin(), c.tableEntries - 1);
}

INSTANTIATE_TEST_SUITE_P(Encoders, GifPalette,
                         ::testing::Values(GifPaletteCase{Pattern::TwoColours, 2, 2, 2},
                                           GifPaletteCase{Pattern::FewColours, 200, 256, 8},
                                           GifPaletteCase{Pattern::Full256, 256, 256, 8},
                                           GifPaletteCase{Pattern::Smooth, 0, 256, 8},
                                           GifPaletteCase{Pattern::Noise, 0, 256, 8}));

// Table sizes are powers of two, so five colours do not fit in 4 entries and take 8, which makes
// the minimum code size 3. Seven columns are enough for (x + y) % 5 to bring in all five colours.
TEST(GifEncoder, PaletteOfFiveColoursTakesATableOfEight) {
    TempDir dir;
    Raster raster(7, 3);
    const std::uint8_t colours[5][3] = {
        {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 7; ++x) {
            std::memcpy(raster.pixel(x, y), colours[(x + y) % 5], 3);
        }
    }
    const std::string path = dir.file("five.gif");
    testing::encodeToFile(encodeGif, raster, path);
    const GifHeader header = readGifHeader(testing::readBytes(path));
    EXPECT_EQ(header.tableEntries, 8);
    EXPECT_EQ(header.minCodeSize, 3);
    EXPECT_TRUE(decodeGif(path).rgb == testing::pixelsOf(raster).rgb);
}

TEST(GifEncoder, EndsTheCodeStreamRightAtEveryLength) {
    // The end code's width depends on where the table stands after the last pixel; lengths
    // up to a few thousand pixels pass every widening, for both a small and a full code size.
    TempDir dir;
    for (Pattern pattern : {Pattern::TwoColours, Pattern::Full256}) {
        const testing::Picture picture = testing::makePicture(3000, 1, pattern);
        // Goes up by 1 to 600 and then by 37, ending at 2,968, which keeps the run short. For 256
        // colours the table starts at entry 258 and 9-bit codes last until 512, so the first
        // widening comes after 254 new entries, inside the range tested pixel by pixel.
        for (int length = 1; length <= 3000; length += length < 600 ? 1 : 37) {
            const RasterView row = picture.tile.sub(0, 0, length, 1);
            const std::string path = dir.file("row.gif");
            testing::encodeToFile(encodeGif, row, path);
            const Pixels decoded = decodeGifStrictly(path);
            ASSERT_TRUE(decoded.rgb == testing::pixelsOf(row).rgb) << length << " pixels";
            // The same name is used for every length, so the file is removed to let the next round
            // start without one.
            std::filesystem::remove(path);
        }
    }
}

TEST(GifEncoder, RefusesTilesOver65535PixelsEitherWay) {
    TempDir dir;
    // GIF stores width and height in 16 bits, so 65,535 is the largest size it can express and
    // 65,536 the first to be refused. Each direction is tried separately, with the other at 1 to
    // keep the rasters small.
    const Raster wide(65536, 1);
    auto file = OutputFile::createNew(dir.file("wide.gif"));
    try {
        encodeGif(wide, *file);
        FAIL() << "no error";
    } catch (const base::Error& e) {
        EXPECT_STREQ(e.what(),
                     "A tile of 65536 x 1 pixels is too large for a GIF file (at most 65,535 "
                     "pixels each way)");
    }
    const Raster tall(1, 65536);
    EXPECT_THROW(encodeGif(tall, *file), base::Error);
    const Raster largest(65535, 1);
    // Confirms that the limit itself is accepted. It reuses the file of the two refused tiles and
    // checks only that no error occurs, not what was written.
    EXPECT_NO_THROW(encodeGif(largest, *file));
}

// TIFF ---------------------------------------------------------------------------------------

TEST(TiffEncoder, WritesOneLzwPredictedRgbPage) {
    TempDir dir;
    const testing::Picture picture = testing::makePicture(70, 40, Pattern::Smooth);
    const std::string path = dir.file("tile.tif");
    testing::encodeToFile(encodeTiff, picture.tile, path);

    TiffFile tif(TIFFOpen(path.c_str(), "r"));
    ASSERT_TRUE(tif);
    // TIFFGetField writes through an untyped variable argument, so the variable must have exactly
    // the width of the tag: 16 bits for the tags read here, 32 for the two dimensions below. A
    // return value of 1 means that the tag has a value.
    auto tag16 = [&](ttag_t tag) {
        std::uint16_t value = 0;
        EXPECT_EQ(TIFFGetField(tif.get(), tag, &value), 1) << "tag " << tag;
        return value;
    };
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    EXPECT_EQ(width, 70u);
    EXPECT_EQ(height, 40u);
    EXPECT_EQ(tag16(TIFFTAG_BITSPERSAMPLE), 8);
    EXPECT_EQ(tag16(TIFFTAG_SAMPLESPERPIXEL), 3);
    EXPECT_EQ(tag16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_RGB);
    EXPECT_EQ(tag16(TIFFTAG_PLANARCONFIG), PLANARCONFIG_CONTIG);
    EXPECT_EQ(tag16(TIFFTAG_COMPRESSION), COMPRESSION_LZW);
    EXPECT_EQ(tag16(TIFFTAG_PREDICTOR), PREDICTOR_HORIZONTAL);
    EXPECT_EQ(TIFFNumberOfDirectories(tif.get()), 1);
}

// BMP ----------------------------------------------------------------------------------------

TEST(BmpEncoder, PadsRowsAndStoresThemBottomUp) {
    TempDir dir;
    Raster raster(2, 2);  // rows of 6 bytes, padded to 8
    const std::uint8_t pixels[4][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    // Fills the raster row by row: i = 0 and 1 are the top row, 2 and 3 the bottom one.
    for (int i = 0; i < 4; ++i) {
        std::memcpy(raster.pixel(i % 2, i / 2), pixels[i], 3);
    }
    const std::string path = dir.file("tile.bmp");
    testing::encodeToFile(encodeBmp, raster, path);
    const std::vector<std::uint8_t> b = testing::readBytes(path);
    const std::vector<std::uint8_t> data(b.begin() + 54, b.end());
    // The bottom row comes first, with each pixel as blue, green, red: {7, 8, 9} is stored as 9,
    // 8, 7. Two zero bytes bring each row from 6 to 8.
    const std::vector<std::uint8_t> expected = {9, 8, 7, 12, 11, 10, 0, 0,  //
                                                3, 2, 1, 6,  5,  4,  0, 0};
    EXPECT_EQ(data, expected);
    EXPECT_EQ(decodeBmpStrictly(path).rgb, testing::pixelsOf(raster).rgb);
}

}  // namespace
}  // namespace tessellor::codecs

namespace tessellor::codecs {
namespace {

using testing::makePicture;
using testing::Pattern;

// The whole picture at once, and pieces of odd sizes that cross JPEG's 16-row blocks, TIFF's
// strips and the BMP rows written bottom-up, give the same file, in memory or on disk (where
// GIF keeps the pieces in a file of its own), in every format.
TEST(RowEncoders, GiveTheSameBytesHoweverTheRowsAreDivided) {
    using Start =
        std::unique_ptr<RowEncoder> (*)(const PictureSpec&, OutputFile&, const EncoderOptions&);
    // Awkward on purpose for all formats: 157 pixels make rows of 471 bytes, which BMP pads to
    // 472, and 123 rows are seven JPEG block rows of 16 and a remainder of 11.
    const testing::Picture picture = makePicture(157, 123, Pattern::Noise);
    const RasterView whole = picture.tile;
    const TempDir dir;
    // Feeds the picture to a new encoder in pieces of the given numbers of rows, from the top
    // down, and returns the finished file. The pieces have to add up to the height of 123; a piece
    // of 0 rows is allowed and must change nothing.
    const auto encode = [&](Start start, const std::vector<int>& pieces, bool onDisk = false) {
        OutputFile file = onDisk ? OutputFile::createUnnamed(dir.file(""), dir.file("tile"))
                                 : OutputFile::inMemory("tile");
        const std::unique_ptr<RowEncoder> encoder = start({whole.width, whole.height}, file, {});
        int top = 0;
        for (const int rows : pieces) {
            encoder->add(whole.sub(0, top, whole.width, rows));
            top += rows;
        }
        encoder->finish();
        // The file on disk has no name to open it by, so it is read back through its descriptor.
        // pread is given the offset, so the position the encoder left behind does not matter.
        if (onDisk) {
            std::vector<std::uint8_t> bytes(file.size());
            EXPECT_EQ(::pread(file.descriptor(), bytes.data(), bytes.size(), 0),
                      static_cast<ssize_t>(bytes.size()));
            return bytes;
        }
        const ByteBuffer bytes = file.takeBytes();
        return std::vector<std::uint8_t>(bytes.data(), bytes.data() + bytes.size());
    };
    for (const Codec& codec : allCodecs()) {
        SCOPED_TRACE(std::string(codec.name));
        const Start start = codec.startEncoder;
        const std::vector<std::uint8_t> reference = encode(start, {whole.height});
        ASSERT_FALSE(reference.empty());
        // The pieces 1, 7, 16, 33, 0, 2 and 64 add up to 123, and the first 16-row border falls
        // inside the third of them. Single rows follow as the finest division, then the run on
        // disk with 5 + 50 + 68 = 123.
        EXPECT_EQ(encode(start, {1, 7, 16, 33, 0, 2, 64}), reference);
        EXPECT_EQ(encode(start, std::vector<int>(static_cast<std::size_t>(whole.height), 1)),
                  reference);
        EXPECT_EQ(encode(start, {5, 50, 68}, true), reference);
    }
    // The unnamed output files, and anything an encoder set aside while working, must not have
    // left an entry in the directory.
    EXPECT_TRUE(dir.entries().empty());
}

TEST(RowEncoders, AFileGivenTooFewRowsFails) {
    for (const Codec& codec : allCodecs()) {
        SCOPED_TRACE(std::string(codec.name));
        OutputFile file = OutputFile::inMemory("tile");
        const testing::Picture picture = makePicture(20, 10, Pattern::Smooth);
        // The encoder is promised 10 rows and given 9, which can only be noticed in finish, so
        // that is where the error is expected. It is declared after the file it was given by
        // reference, so it is destroyed first, also after the failure.
        const std::unique_ptr<RowEncoder> encoder = codec.startEncoder({20, 10}, file, {});
        encoder->add(picture.tile.sub(0, 0, 20, 9));
        EXPECT_THROW(encoder->finish(), base::Error);
    }
}

}  // namespace
}  // namespace tessellor::codecs
