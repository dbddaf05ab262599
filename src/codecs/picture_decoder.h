#pragma once

#include <filesystem>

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

// The picture's size from its header alone where the format allows, with the same checks of the
// header as decodePicture. Throws Error.
PictureSize readPictureSize(const std::filesystem::path& file);

}  // namespace tessellor::codecs
