#include "codecs/codec_table.h"

#include <array>
#include <utility>

#include "base/ascii.h"
#include "base/error.h"
#include "codecs/bmp_decoder.h"
#include "codecs/bmp_encoder.h"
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
    // The library encoders below take a tile whole and work on copies of it: their figures
    // per column are those copies for a tile of a few hundred rows.
    {.name = "WebP",
     .extensions = {".webp"},
     .openRows = [](PictureInput input, Orient) { return openWebpRows(std::move(input)); },
     .readSize = readWebpSize,
     .tileFormat = webpTileFormat,
     .startEncoder = startWebp,
     .encoderHoldsTile = true,
     .encoderBytes = 4 * 1024 * 1024,
     .encoderBytesPerColumn = 4096},
    {.name = "HEIC",
     .extensions = {".heic", ".heif"},
     .openRows = [](PictureInput input, Orient) { return openHeifRows(std::move(input)); },
     .readSize = readHeifSize,
     .tileFormat = heicTileFormat,
     .startEncoder = startHeic,
     .encoderHoldsTile = true,
     .encoderBytes = 64 * 1024 * 1024,
     .encoderBytesPerColumn = 4096},
    {.name = "AVIF",
     .extensions = {".avif"},
     .openRows = [](PictureInput input, Orient) { return openHeifRows(std::move(input)); },
     .readSize = readHeifSize,
     .tileFormat = avifTileFormat,
     .startEncoder = startAvif,
     .encoderHoldsTile = true,
     .encoderBytes = 64 * 1024 * 1024,
     .encoderBytesPerColumn = 4096},
    {.name = "JPEG XL",
     .extensions = {".jxl"},
     .openRows = [](PictureInput input, Orient) { return openJxlRows(std::move(input)); },
     .readSize = readJxlSize,
     .tileFormat = jxlTileFormat,
     .startEncoder = startJxl,
     .encoderHoldsTile = true,
     .encoderBytes = 16 * 1024 * 1024,
     .encoderBytesPerColumn = 8192},
}};

const Codec& kBmp = kCodecs[4];

}  // namespace

std::size_t Codec::encoderMemory(int width, int height, PixelFormat format) const {
    const auto w = static_cast<std::size_t>(width > 0 ? width : 0);
    const auto h = static_cast<std::size_t>(height > 0 ? height : 0);
    // The figures are for 24-bit pixels; wider ones take as much more.
    const std::size_t perColumn = encoderBytesPerColumn * format.bytesPerPixel() / 3;
    return encoderBytes + perColumn * w + (encoderHoldsTile ? w * h * format.bytesPerPixel() : 0);
}

std::span<const Codec> allCodecs() {
    return kCodecs;
}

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
    const auto dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    if (const Codec* codec = codecForExtension(extension); codec && !extension.empty()) {
        return *codec;
    }
    throw base::Error("Unknown picture file extension (" + (extension.empty() ? "." : extension) +
                      ")");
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
