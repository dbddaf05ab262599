/*
 * Keeps one table row for each picture format and answers from it which reader opens a picture,
 * which encoder writes a tile, what memory that encoder needs and how formats are named to the
 * user. Searches run from the top and take the first match, so the order of the rows settles ties
 * as well as the order of names in lists. For a source picture the file name gives a candidate,
 * which the first bytes confirm or replace; for a tile the extension alone decides. The table is
 * constant and static, so the references and pointers handed out stay valid while the program
 * runs.
 */
#include "codecs/codec_table.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "codecs/bmp_decoder.h"
#include "codecs/bmp_encoder.h"
#include "codecs/file_signatures.h"
#include "codecs/gif_decoder.h"
#include "codecs/gif_encoder.h"
#include "codecs/jpeg_decoder.h"
#include "codecs/jpeg_encoder.h"
#include "codecs/jpeg_source_cut.h"
#include "codecs/png_decoder.h"
#include "codecs/png_encoder.h"
#include "codecs/tiff_decoder.h"
#include "codecs/tiff_encoder.h"
#ifdef TESSELLOR_WITH_WEBP
#include "codecs/webp_decoder.h"
#include "codecs/webp_encoder.h"
#endif
#ifdef TESSELLOR_WITH_HEIF
#include "codecs/heif_decoder.h"
#include "codecs/heif_encoder.h"
#endif
#ifdef TESSELLOR_WITH_JXL
#include "codecs/jxl_decoder.h"
#include "codecs/jxl_encoder.h"
#endif

namespace tessellor::codecs {

namespace {

// The defaults of QualityRange, shared by the rows that have a quality setting so that one setting
// can serve them all.
constexpr QualityRange kQuality{};

// The estimates count the library's state, its row buffers and its output buffer.
const Codec kCodecs[] = {
    {.name = "JPEG",
     .extensions = {".jpg", ".jpeg"},
     .mediaTypes = {"image/jpeg"},
     .filterName = "JPEG Image Files",
     .filterOrder = 2,
     .allFilesOrder = 2,
     .openRows = [](PictureInput input, Orient) { return openJpegRows(std::move(input)); },
     .readSize = readJpegSize,
     .begins = signatures::jpeg,
     .openReducedRows = openReducedJpegRows,
     .startEncoder = startJpeg,
     .quality = kQuality,
     .kept = {.grey = true, .iccProfile = true, .resolution = true},
     .largestSide = 65500,  // libjpeg's JPEG_MAX_DIMENSION
     .encoderBytes = 96 * 1024,
     .encoderBytesPerColumn = 64,
     .readCutGrid = readJpegCutGrid,
     .openCut = openJpegCut},
    {.name = "PNG",
     .extensions = {".png"},
     .mediaTypes = {"image/png"},
     .filterName = "Portable Network Graphics",
     .filterOrder = 1,
     .allFilesOrder = 1,
     .openRows = [](PictureInput input, Orient) { return openPngRows(std::move(input)); },
     .readSize = readPngSize,
     .begins = signatures::png,
     .startEncoder = startPng,
     .lossless = Lossless::always,
     .kept = {.grey = true,
              .transparency = Transparency::alpha,
              .bits = 16,
              .iccProfile = true,
              .resolution = true},
     .encoderBytes = 330 * 1024,
     .encoderBytesPerColumn = 8},
    // Lossless as compression: what a tile loses is the colours past its palette's 256.
    {.name = "GIF",
     .extensions = {".gif"},
     .mediaTypes = {"image/gif"},
     .filterName = "GIF Images",
     .filterOrder = 3,
     .allFilesOrder = 3,
     .openRows = [](PictureInput input, Orient) { return openGifRows(std::move(input)); },
     .readSize = readGifSize,
     .begins = signatures::gif,
     .readsAnimation = true,
     .startEncoder = startGif,
     .lossless = Lossless::always,
     .kept = {.transparency = Transparency::oneClearColour},
     .largestSide = 65535,  // 16-bit sides
     .encoderHoldsTile = true,
     .filesPerEncoder = 2,
     .encoderBytes = 600 * 1024,
     .encoderBytesPerColumn = 4},
    {.name = "TIFF",
     .extensions = {".tif", ".tiff"},
     .mediaTypes = {"image/tiff"},
     .filterName = "TIFF Images",
     .filterOrder = 4,
     .allFilesOrder = 5,
     .openRows = openTiffRows,
     .readSize = readTiffSize,
     .begins = signatures::tiff,
     .startEncoder = startTiff,
     .lossless = Lossless::always,
     .kept = {.grey = true,
              .transparency = Transparency::alpha,
              .bits = 16,
              .iccProfile = true,
              .resolution = true},
     .encoderBytes = 200 * 1024,
     .encoderBytesPerColumn = 3},
    {.name = "BMP",
     .extensions = {".bmp"},
     .mediaTypes = {"image/bmp"},
     .filterName = "Bitmaps",
     .filterOrder = 5,
     .allFilesOrder = 4,
     .openRows = [](PictureInput input, Orient) { return openBmpRows(std::move(input)); },
     .readSize = readBmpSize,
     .begins = signatures::bmp,
     .startEncoder = startBmp,
     .lossless = Lossless::always,
     .kept = {.resolution = true},
     .encoderBytes = 1024,
     .encoderBytesPerColumn = 4},
// The library encoders below keep a tile until its last row (as YUV planes, lossy WebP and
// AVIF take less) and work on copies of it when they finish: the figures are the peaks measured
// for tiles of 256 x 256 to 4000 x 2000 of noise, RGB and RGBA, lossy and lossless. A build may
// leave them out.
#ifdef TESSELLOR_WITH_WEBP
    {.name = "WebP",
     .extensions = {".webp"},
     .mediaTypes = {"image/webp"},
     .filterName = "WebP Images",
     .filterOrder = 6,
     .allFilesOrder = 6,
     .openRows = [](PictureInput input, Orient) { return openWebpRows(std::move(input)); },
     .readSize = readWebpSize,
     .begins = signatures::webp,
     .openReducedRows = openReducedWebpRows,
     .readsAnimation = true,
     .startEncoder = startWebp,
     .quality = kQuality,
     .lossless = Lossless::fromExactSource,
     .kept = {.transparency = Transparency::alpha, .iccProfile = true},
     .largestSide = 16383,  // 14-bit sides (WEBP_MAX_DIMENSION)
     .encoderHoldsTile = true,
     .encoderBytes = 12 * 1024 * 1024,
     .encoderBytesPerPixel = 38},
#endif
#ifdef TESSELLOR_WITH_HEIF
    // 16 bits a sample are written as HEVC's Main 10 profile holds them.
    {.name = "HEIC",
     .extensions = {".heic", ".heif"},
     .mediaTypes = {"image/heic", "image/heif"},
     .filterName = "HEIF Images",
     .filterOrder = 7,
     .allFilesOrder = 7,
     .openRows = [](PictureInput input, Orient) { return openHeifRows(std::move(input)); },
     .readSize = readHeifSize,
     .begins = signatures::heic,
     .openThumbnailRows = openHeifThumbnailRows,
     .startEncoder = startHeic,
     .quality = kQuality,
     .kept = {.transparency = Transparency::alpha, .bits = 10, .iccProfile = true},
     // HEVC's largest level (6.2) holds no side past sqrt(8 x 35,651,584). x265 goes past it
     // but decoders need not; it also refuses some thin tiles within it, each with its message.
     .largestSide = 16888,
     .encoderHoldsTile = true,
     .encoderBytes = 10 * 1024 * 1024,
     .encoderBytesPerPixel = 26},
    // libheif's AV1 encoder stops the program on more than 8 bits a sample.
    {.name = "AVIF",
     .extensions = {".avif"},
     .mediaTypes = {"image/avif"},
     .filterName = "AVIF Images",
     .filterOrder = 8,
     .allFilesOrder = 8,
     .openRows = [](PictureInput input, Orient) { return openHeifRows(std::move(input)); },
     .readSize = readHeifSize,
     .begins = signatures::avif,
     .openThumbnailRows = openHeifThumbnailRows,
     .startEncoder = startAvif,
     .quality = kQuality,
     .kept = {.transparency = Transparency::alpha, .iccProfile = true},
     .largestSide = 65536,  // AV1's 16-bit sides less one, as libaom checks them
     .encoderHoldsTile = true,
     .encoderBytes = 8 * 1024 * 1024,
     .encoderBytesPerPixel = 24},
#endif
#ifdef TESSELLOR_WITH_JXL
    {.name = "JPEG XL",
     .extensions = {".jxl"},
     .mediaTypes = {"image/jxl"},
     .filterName = "JPEG XL Images",
     .filterOrder = 9,
     .allFilesOrder = 9,
     .openRows = [](PictureInput input, Orient) { return openJxlRows(std::move(input)); },
     .readSize = readJxlSize,
     .begins = signatures::jxl,
     .readsAnimation = true,
     .startEncoder = startJxl,
     .lossless = Lossless::fromExactSource,
     .kept = {.grey = true, .transparency = Transparency::alpha, .bits = 16, .iccProfile = true},
     .largestSide = 1 << 30,  // level 10, which libjxl takes when level 5's 262,144 is passed
     .encoderHoldsTile = true,
     .encoderBytes = 10 * 1024 * 1024,
     .encoderBytesPerPixel = 96},
#endif
};

// The fallback for tiles is found by position: JPEG, PNG, GIF and TIFF are 0 to 3. A row added or
// moved above BMP changes what this names without any error from the compiler. The formats a build
// may leave out come after it, so they do not shift it.
const Codec& kBmp = kCodecs[4];

// "a, b, c" with `lastSeparator` before the last item.
std::string joined(const std::vector<std::string>& items, std::string_view lastSeparator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            // The separator goes before an item, so one item gets none and two get only
            // `lastSeparator`. JPEG, PNG and BMP with " or " give "JPEG, PNG or BMP". An empty
            // list gives an empty string.
            text += i + 1 == items.size() ? lastSeparator : std::string_view(", ");
        }
        text += items[i];
    }
    return text;
}

}  // namespace

// A trait survives only when the source has it and the format keeps it. A 16-bit grey source with
// alpha stays so for PNG, becomes 8-bit grey without alpha for JPEG, and 8-bit RGB for BMP, the
// one format its encoder accepts.
PixelFormat Codec::tileFormat(PixelFormat source) const {
    // Alpha is also passed on for a format that keeps one clear colour, and a format that keeps 10
    // bits is given the source's full depth; bringing these down to what the file holds is left to
    // the encoder.
    return PixelFormat::of(kept.grey && source.grey(),
                           kept.transparency != Transparency::overWhite && source.alpha(),
                           kept.bits > 8 ? source.bits : 8);
}

// For an 8-bit RGBA tile 1000 pixels wide, PNG takes 330 x 1024 + 10 x 1000 = 347,920 bytes. The
// height does not count there, because that encoder neither holds its tile nor has a figure per
// pixel.
std::size_t Codec::encoderMemory(int width, int height, PixelFormat format) const {
    // A negative side counts as 0; cast directly it would turn into a huge unsigned number.
    const auto w = static_cast<std::size_t>(width > 0 ? width : 0);
    const auto h = static_cast<std::size_t>(height > 0 ? height : 0);
    const std::size_t bytes = format.bytesPerPixel();
    // The table's figures are for pixels of 3 bytes and are scaled to the real size. Multiplying
    // first keeps the rounding loss under one byte: 8 a column at 4 bytes a pixel is 32 / 3 = 10.
    const std::size_t perColumn = encoderBytesPerColumn * bytes / 3;
    const std::size_t perPixel = encoderBytesPerPixel * bytes / 3;
    // For WebP, a 256 x 256 RGB tile gives 12,582,912 fixed + 196,608 of held pixels + 38 x 65,536
    // = 2,490,368 of work, 15,269,888 bytes in all.
    return encoderBytes + perColumn * w + (encoderHoldsTile ? w * h * bytes : 0) + perPixel * w * h;
}

// An encoder that passes its rows on needs its working memory from the start, so the full figure
// applies. One that holds its tile has only the pixels until it finishes: 196,608 bytes for a 256
// x 256 RGB tile in WebP, against over 15 million at its peak.
std::size_t Codec::encoderHeldMemory(int width, int height, PixelFormat format) const {
    if (!encoderHoldsTile) {
        return encoderMemory(width, height, format);
    }
    const auto w = static_cast<std::size_t>(width > 0 ? width : 0);
    const auto h = static_cast<std::size_t>(height > 0 ? height : 0);
    return w * h * format.bytesPerPixel();
}

std::span<const Codec> allCodecs() {
    return kCodecs;
}

// The dot is part of the comparison, so "jpg" finds nothing where ".jpg" finds JPEG. The pointer
// leads into the table and is not the caller's to free.
const Codec* codecForExtension(std::string_view extension) {
    for (const Codec& codec : kCodecs) {
        for (std::string_view known : codec.extensions) {
            if (base::equalIgnoringAsciiCase(extension, known)) {
                return &codec;
            }
        }
    }
    return nullptr;
}

const Codec& codecForFile(const std::filesystem::path& file) {
    // The text after the name's last dot; a name that starts with its only dot (".png")
    // counts as all extension.
    const std::string name = file.filename().string();
    // The folders are gone by now, so a dot in "scans.v2/photo" is not taken for the start of an
    // extension. The library's own extension() is no substitute: it gives nothing for a file named
    // ".png".
    const auto dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    if (const Codec* codec = codecForExtension(extension); codec && !extension.empty()) {
        return *codec;
    }
    // "photo." has no more of an extension than "photo".
    if (extension.size() <= 1) {
        throw base::Error("\"" + file.string() + "\" has no file extension");
    }
    throw base::Error("Unknown picture file extension (" + extension + ")");
}

const Codec* codecForContent(std::span<const std::uint8_t> head) {
    for (const Codec& codec : kCodecs) {
        // Called without a null check, so each row must set `begins` although the field defaults
        // to null. The head may be shorter than kHeadBytes for a small file, and the tests have to
        // allow for that.
        if (codec.begins(head)) {
            return &codec;
        }
    }
    return nullptr;
}

// The name is looked up before any byte is read, so an unknown extension throws even when the
// contents would have been recognised.
const Codec& codecForPicture(PictureInput& input) {
    const Codec& named = codecForFile(input.name());
    // Must come before the read: bytes taken from an input that cannot go back would be lost to
    // the reader.
    if (input.size() == PictureInput::kUnknownSize) {
        return named;
    }
    std::array<std::uint8_t, signatures::kHeadBytes> bytes{};
    // The span covers only the bytes really read, so the zeros that fill the rest of the array
    // cannot be mistaken for content.
    const std::span<const std::uint8_t> head(bytes.data(), input.read(bytes.data(), bytes.size()));
    // The reader chosen below parses the header from the first byte, so the input is rewound
    // before any result is returned.
    if (!input.seek(0)) {
        throw pictureError(input.name(), "it cannot be read again from its start");
    }
    // The name's own format is asked first, which spares the search in the usual case and lets the
    // name win should two formats accept the same bytes.
    if (named.begins(head)) {
        return named;
    }
    const Codec* found = codecForContent(head);
    // A JPEG file named "photo.png" is found here and read as JPEG; bytes that no format claims
    // leave the choice with the name.
    return found != nullptr ? *found : named;
}

// Unlike codecForExtension, this minds the case and never fails: ".PNG" finds PNG there but gives
// BMP here.
const Codec& tileCodecFor(std::string_view extension) {
    // Tile extensions come in small letters; anything else is no known format, as ever.
    for (const Codec& codec : kCodecs) {
        for (std::string_view known : codec.extensions) {
            if (extension == known) {
                return codec;
            }
        }
    }
    // An extension whose format was left out of the build ends here too, so without WebP support a
    // ".webp" tile is written as BMP data.
    return kBmp;
}

// The first row with a quality answers for all of them, so a format given a range of its own would
// not be heard here. JPEG is the first row and has one, so the loop ends at once.
QualityRange tileQuality() {
    for (const Codec& codec : kCodecs) {
        if (codec.quality) {
            return *codec.quality;
        }
    }
    return kQuality;
}

std::string qualityFormatNames() {
    std::vector<std::string> names;
    for (const Codec& codec : kCodecs) {
        if (codec.quality) {
            // The name is a string_view, which has to become a std::string before it can be joined
            // to the prefix with +. With all formats built in, the result is "JPEG, lossy WebP,
            // HEIC and AVIF"; JPEG XL has no quality setting and is not listed.
            names.push_back((codec.lossless == Lossless::fromExactSource ? "lossy " : "") +
                            std::string(codec.name));
        }
    }
    return joined(names, " and ");
}

// Matches the exact value, so formats that are always lossless are not listed among those that
// need an exact source. The first group gives "PNG, GIF, TIFF and BMP"; the second gives "WebP and
// JPEG XL" in a full build and an empty string when both are left out.
std::string losslessFormatNames(Lossless lossless) {
    std::vector<std::string> names;
    for (const Codec& codec : kCodecs) {
        if (codec.lossless == lossless) {
            names.emplace_back(codec.name);
        }
    }
    return joined(names, " and ");
}

std::string formatNames(std::string_view lastSeparator) {
    std::vector<std::string> names;
    for (const Codec& codec : kCodecs) {
        names.emplace_back(codec.name);
    }
    return joined(names, lastSeparator);
}

std::string extensionList(std::string_view lastSeparator) {
    std::vector<std::string> extensions;
    for (const Codec& codec : kCodecs) {
        for (const std::string_view extension : codec.extensions) {
            // Drops the leading dot, which relies on each extension in the table beginning with
            // one. A format with two extensions contributes both, so JPEG gives "jpg, jpeg".
            extensions.emplace_back(extension.substr(1));
        }
    }
    return joined(extensions, lastSeparator);
}

}  // namespace tessellor::codecs
