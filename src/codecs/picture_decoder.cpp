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

}  // namespace

Raster decodePicture(const std::filesystem::path& file) {
    const Codec& codec = codecForFile(file);
    return withMemoryError(
        file, [&] { return readAllRows(*codec.openRows(PictureInput::fromFile(file))); });
}

Raster decodePicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name) {
    const Codec& codec = codecForFile(name);
    return withMemoryError(
        name, [&] { return readAllRows(*codec.openRows(PictureInput::fromMemory(bytes, name))); });
}

std::unique_ptr<PictureRows> openPictureRows(const std::filesystem::path& file) {
    const Codec& codec = codecForFile(file);
    return withMemoryError(file, [&] { return codec.openRows(PictureInput::fromFile(file)); });
}

std::unique_ptr<PictureRows> openPictureRows(std::span<const std::uint8_t> bytes,
                                             const std::filesystem::path& name) {
    const Codec& codec = codecForFile(name);
    return withMemoryError(name,
                           [&] { return codec.openRows(PictureInput::fromMemory(bytes, name)); });
}

PictureSize readPictureSize(const std::filesystem::path& file) {
    const Codec& codec = codecForFile(file);
    return codec.readSize(PictureInput::fromFile(file));
}

PictureSize readPictureSize(std::span<const std::uint8_t> bytes,
                            const std::filesystem::path& name) {
    const Codec& codec = codecForFile(name);
    return codec.readSize(PictureInput::fromMemory(bytes, name));
}

}  // namespace tessellor::codecs
