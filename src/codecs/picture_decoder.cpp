#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

#include <new>
#include <string>
#include <utility>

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

std::unique_ptr<PictureRows> openFormat(Format format, PictureInput input) {
    switch (format) {
        case Format::Bmp:
            return openBmpRows(std::move(input));
        case Format::Jpeg:
            return openJpegRows(std::move(input));
        case Format::Png:
            return openPngRows(std::move(input));
        case Format::Gif:
            return openGifRows(std::move(input));
        case Format::Tiff:
            return openTiffRows(std::move(input));
    }
    return nullptr;
}

PictureSize readFormatSize(Format format, PictureInput input) {
    switch (format) {
        case Format::Bmp:
            return readBmpSize(std::move(input));
        case Format::Jpeg:
            return readJpegSize(std::move(input));
        case Format::Png:
            return readPngSize(std::move(input));
        case Format::Gif:
            return readGifSize(std::move(input));
        case Format::Tiff:
            return readTiffSize(std::move(input));
    }
    return {};
}

// Runs `open`, telling of memory that ran out as of any other failure to read the picture.
template <typename Open>
auto withMemoryError(const std::filesystem::path& name, Open open) {
    try {
        return open();
    } catch (const std::bad_alloc&) {
        // A size under the limit can still find the memory taken by others.
        throw pictureError(name, "not enough memory to load it");
    }
}

}  // namespace

Raster decodePicture(const std::filesystem::path& file) {
    const Format format = formatOf(file);
    return withMemoryError(
        file, [&] { return readAllRows(*openFormat(format, PictureInput::fromFile(file))); });
}

Raster decodePicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name) {
    const Format format = formatOf(name);
    return withMemoryError(name, [&] {
        return readAllRows(*openFormat(format, PictureInput::fromMemory(bytes, name)));
    });
}

std::unique_ptr<PictureRows> openPictureRows(const std::filesystem::path& file) {
    const Format format = formatOf(file);
    return withMemoryError(file, [&] { return openFormat(format, PictureInput::fromFile(file)); });
}

std::unique_ptr<PictureRows> openPictureRows(std::span<const std::uint8_t> bytes,
                                             const std::filesystem::path& name) {
    const Format format = formatOf(name);
    return withMemoryError(
        name, [&] { return openFormat(format, PictureInput::fromMemory(bytes, name)); });
}

PictureSize readPictureSize(const std::filesystem::path& file) {
    const Format format = formatOf(file);
    return readFormatSize(format, PictureInput::fromFile(file));
}

PictureSize readPictureSize(std::span<const std::uint8_t> bytes,
                            const std::filesystem::path& name) {
    const Format format = formatOf(name);
    return readFormatSize(format, PictureInput::fromMemory(bytes, name));
}

}  // namespace tessellor::codecs
