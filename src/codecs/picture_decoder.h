#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "codecs/raster.h"

namespace tessellor::codecs {

struct PictureSize {
    int width;
    int height;
};

// Decodes a picture file into a 24-bit raster with the decoder that the file's extension selects
// (".bmp", ".jpg", ".jpeg", ".png", ".gif", ".tif", ".tiff", in any letter case). Transparent
// pixels are blended over white; a GIF or TIFF gives its first frame or page. Throws Error.
Raster decodePicture(const std::filesystem::path& file);

// The same for a picture held in memory: `name` stands for its file, selecting the decoder by
// its extension and named in errors, which are those of the file.
Raster decodePicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name);

// The picture's size from its header alone where the format allows, with the same checks of the
// header as decodePicture. Throws Error.
PictureSize readPictureSize(const std::filesystem::path& file);
PictureSize readPictureSize(std::span<const std::uint8_t> bytes, const std::filesystem::path& name);

}  // namespace tessellor::codecs
