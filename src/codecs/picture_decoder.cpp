#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

#include <new>
#include <string>
#include <utility>

#include "codecs/codec_table.h"
#include "codecs/decode_support.h"

namespace tessellor::codecs {

namespace {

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

std::unique_ptr<PictureRows> openRows(PictureInput input, Orient orient) {
    const std::filesystem::path name = input.name();
    const Codec& codec = codecForPicture(input);
    return withMemoryError(name, [&] {
        std::unique_ptr<PictureRows> rows = codec.openRows(std::move(input), orient);
        return orient == Orient::Upright ? orientRows(std::move(rows), name) : std::move(rows);
    });
}

PictureSize readSize(PictureInput input, Orient orient) {
    const Codec& codec = codecForPicture(input);
    const PictureSize size = codec.readSize(std::move(input));
    return orient == Orient::Upright ? uprightSize(size) : size;
}

}  // namespace

// A name no format has fails before the file is opened, as it always has.
std::unique_ptr<PictureRows> openPictureRows(const std::filesystem::path& file, Orient orient) {
    codecForFile(file);
    return openRows(PictureInput::fromFile(file), orient);
}

std::unique_ptr<PictureRows> openPictureRows(std::span<const std::uint8_t> bytes,
                                             const std::filesystem::path& name, Orient orient) {
    return openRows(PictureInput::fromMemory(bytes, name), orient);
}

Raster decodePicture(const std::filesystem::path& file, Orient orient) {
    return withMemoryError(file, [&] {
        return readAllRows(*convertRows(openPictureRows(file, orient), PixelFormat::rgb8()));
    });
}

Raster decodePicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                     Orient orient) {
    return withMemoryError(name, [&] {
        return readAllRows(*convertRows(openPictureRows(bytes, name, orient), PixelFormat::rgb8()));
    });
}

PictureSize readPictureSize(const std::filesystem::path& file, Orient orient) {
    codecForFile(file);
    return readSize(PictureInput::fromFile(file), orient);
}

PictureSize readPictureSize(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                            Orient orient) {
    return readSize(PictureInput::fromMemory(bytes, name), orient);
}

std::string_view formatOtherThanNamed(const std::filesystem::path& file) {
    const Codec& named = codecForFile(file);
    PictureInput input = PictureInput::fromFile(file);
    const Codec& found = codecForPicture(input);
    return &found == &named ? std::string_view() : found.name;
}

}  // namespace tessellor::codecs
