#pragma once

#include <cstdio>
#include <filesystem>

#include "codecs/picture_decoder.h"
#include "codecs/raster.h"

namespace tessellor::codecs {

// Windows bitmaps: core, info and V2 to V5 headers; 1, 4, 8, 16, 24 and 32 bits; BI_RGB,
// BI_BITFIELDS, BI_ALPHABITFIELDS, RLE4 and RLE8; bottom-up and top-down.
Raster decodeBmp(const std::filesystem::path& file);
PictureSize readBmpSize(const std::filesystem::path& file);

// The same decoder over an open stream (fmemopen serves a fuzzer); `name` is used in errors.
Raster decodeBmp(std::FILE* stream, const std::filesystem::path& name);

}  // namespace tessellor::codecs
