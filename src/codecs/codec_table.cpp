#include "codecs/codec_table.h"

#include <array>
#include <utility>

#include "codecs/bmp_decoder.h"
#include "codecs/bmp_encoder.h"
#include "codecs/error.h"
#include "codecs/gif_decoder.h"
#include "codecs/gif_encoder.h"
#include "codecs/heif_decoder.h"
#include "codecs/heif_encoder.h"
#include "codecs/jpeg_decoder.h"
#include "codecs/jpeg_encoder.h"
#include "codecs/jxl_decoder.h"
#include "codecs/jxl_encoder.h"
#include "codecs/png_decoder.h"
#include "codecs/png_encoder.h"
#include "codecs/tiff_decoder.h"
#include "codecs/tiff_encoder.h"
#include "codecs/webp_decoder.h"
#include "codecs/webp_encoder.h"

namespace tessellor::codecs {

namespace {

// The estimates count the library's state, its row buffers and its output buffer.
const std::array<Codec, 9> kCodecs{{
    {.name = "JPEG",
     .extensions = {".jpg", ".jpeg"},
     .openRows = [](PictureInput input, Orient) { return openJpegRows(std::move(input)); },
     .readSize = readJpegSize,
     .tileFormat = jpegTileFormat,
     .startEncoder = startJpeg,
     .encoderBytes = 96 * 1024,
     .encoderBytesPerColumn = 64},
    {.name = "PNG",
     .extensions = {".png"},
     .openRows = [](PictureInput input, Orient) { return openPngRows(std::move(input)); },
     .readSize = readPngSize,
     .tileFormat = pngTileFormat,
     .startEncoder = startPng,
     .encoderBytes = 330 * 1024,
     .encoderBytesPerColumn = 8},
    {.name = "GIF",
     .extensions = {".gif"},
     .openRows = [](PictureInput input, Orient) { return openGifRows(std::move(input)); },
     .readSize = readGifSize,
     .tileFormat = gifTileFormat,
     .startEncoder = startGif,
     .encoderHoldsTile = true,
     .encoderBytes = 600 * 1024,
     .encoderBytesPerColumn = 4},
    {.name = "TIFF",
     .extensions = {".tif", ".tiff"},
     .openRows = openTiffRows,
     .readSize = readTiffSize,
     .tileFormat = tiffTileFormat,
     .startEncoder = startTiff,
     .encoderBytes = 200 * 1024,
     .encoderBytesPerColumn = 3},
    {.name = "BMP",
     .extensions = {".bmp"},
     .openRows = [](PictureInput input, Orient) { return openBmpRows(std::move(input)); },
     .readSize = readBmpSize,
     .tileFormat = bmpTileFormat,
     .startEncoder = startBmp,
     .encoderBytes = 1024,
     .encoderBytesPerColumn = 4},
    // The library encoders below keep a tile until its last row (as YUV planes, lossy WebP and
    // AVIF take less) and work on copies of it when they finish: the figures are the peaks
    // measured for tiles of 256 x 256 to 4000 x 2000 of noise, RGB and RGBA, lossy and lossless.
    {.name = "WebP",
     .extensions = {".webp"},
     .openRows = [](PictureInput input, Orient) { return openWebpRows(std::move(input)); },
     .readSize = readWebpSize,
     .tileFormat = webpTileFormat,
     .startEncoder = startWebp,
     .encoderHoldsTile = true,
     .encoderBytes = 12 * 1024 * 1024,
     .encoderBytesPerPixel = 38},
    {.name = "HEIC",
     .extensions = {".heic", ".heif"},
     .openRows = [](PictureInput input, Orient) { return openHeifRows(std::move(input)); },
     .readSize = readHeifSize,
     .tileFormat = heicTileFormat,
     .startEncoder = startHeic,
     .encoderHoldsTile = true,
     .encoderBytes = 10 * 1024 * 1024,
     .encoderBytesPerPixel = 26},
    {.name = "AVIF",
     .extensions = {".avif"},
     .openRows = [](PictureInput input, Orient) { return openHeifRows(std::move(input)); },
     .readSize = readHeifSize,
     .tileFormat = avifTileFormat,
     .startEncoder = startAvif,
     .encoderHoldsTile = true,
     .encoderBytes = 8 * 1024 * 1024,
     .encoderBytesPerPixel = 24},
    {.name = "JPEG XL",
     .extensions = {".jxl"},
     .openRows = [](PictureInput input, Orient) { return openJxlRows(std::move(input)); },
     .readSize = readJxlSize,
     .tileFormat = jxlTileFormat,
     .startEncoder = startJxl,
     .encoderHoldsTile = true,
     .encoderBytes = 10 * 1024 * 1024,
     .encoderBytesPerPixel = 96},
}};

const Codec& kBmp = kCodecs[4];

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != b[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::size_t Codec::encoderMemory(int width, int height, PixelFormat format) const {
    const auto w = static_cast<std::size_t>(width > 0 ? width : 0);
    const auto h = static_cast<std::size_t>(height > 0 ? height : 0);
    const std::size_t bytes = format.bytesPerPixel();
    const std::size_t perColumn = encoderBytesPerColumn * bytes / 3;
    const std::size_t perPixel = encoderBytesPerPixel * bytes / 3;
    return encoderBytes + perColumn * w + (encoderHoldsTile ? w * h * bytes : 0) + perPixel * w * h;
}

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

const Codec* codecForExtension(std::string_view extension) {
    for (const Codec& codec : kCodecs) {
        for (std::string_view known : codec.extensions) {
            if (equalIgnoringAsciiCase(extension, known)) {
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
    const auto dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    if (const Codec* codec = codecForExtension(extension); codec && !extension.empty()) {
        return *codec;
    }
    throw Error("Unknown picture file extension (" + (extension.empty() ? "." : extension) + ")");
}

const Codec& tileCodecFor(std::string_view extension) {
    // Tile extensions come in small letters; anything else is no known format, as ever.
    for (const Codec& codec : kCodecs) {
        for (std::string_view known : codec.extensions) {
            if (extension == known) {
                return codec;
            }
        }
    }
    return kBmp;
}

}  // namespace tessellor::codecs
