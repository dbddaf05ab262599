#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

#include <new>
#include <string>

#include "codecs/bmp_decoder.h"
#include "codecs/decode_support.h"
#include "codecs/error.h"
#include "codecs/gif_decoder.h"
#include "codecs/jpeg_decoder.h"
#include "codecs/png_decoder.h"
#include "codecs/tiff_decoder.h"

namespace tessellor::codecs {

namespace {

enum class Format { Bmp, Jpeg, Png, Gif, Tiff };

// The text after the file name's last dot, as written; a name that starts with its only dot
// (".png") counts as all extension.
std::string extensionOf(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

Format formatOf(const std::filesystem::path& file) {
    const std::string ext = extensionOf(file);
    std::string lower = ext;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (lower == "bmp") {
        return Format::Bmp;
    }
    if (lower == "jpg" || lower == "jpeg") {
        return Format::Jpeg;
    }
    if (lower == "png") {
        return Format::Png;
    }
    if (lower == "gif") {
        return Format::Gif;
    }
    if (lower == "tif" || lower == "tiff") {
        return Format::Tiff;
    }
    throw Error("Unknown picture file extension (." + ext + ")");
}

Raster decodeFormat(Format format, const std::filesystem::path& file) {
    switch (format) {
        case Format::Bmp:
            return decodeBmp(file);
        case Format::Jpeg:
            return decodeJpeg(file);
        case Format::Png:
            return decodePng(file);
        case Format::Gif:
            return decodeGif(file);
        case Format::Tiff:
            return decodeTiff(file);
    }
    return {};
}

}  // namespace

Raster decodePicture(const std::filesystem::path& file) {
    const Format format = formatOf(file);
    try {
        return decodeFormat(format, file);
    } catch (const std::bad_alloc&) {
        // A size under the limit can still find the memory taken by others.
        throw pictureError(file, "not enough memory to load it");
    }
}

std::unique_ptr<PictureRows> openPictureRows(const std::filesystem::path& file) {
    const Format format = formatOf(file);
    try {
        switch (format) {
            case Format::Jpeg:
                return openJpegRows(file);
            case Format::Png:
                return openPngRows(file);
            case Format::Tiff:
                return openTiffRows(file);
            case Format::Bmp:
            case Format::Gif:
                break;
        }
        return rowsOf(decodeFormat(format, file));
    } catch (const std::bad_alloc&) {
        throw pictureError(file, "not enough memory to load it");
    }
}

PictureSize readPictureSize(const std::filesystem::path& file) {
    switch (formatOf(file)) {
        case Format::Bmp:
            return readBmpSize(file);
        case Format::Jpeg:
            return readJpegSize(file);
        case Format::Png:
            return readPngSize(file);
        case Format::Gif:
            return readGifSize(file);
        case Format::Tiff:
            return readTiffSize(file);
    }
    return {};
}

}  // namespace tessellor::codecs
