#pragma once

#include <filesystem>

#include "codecs/picture_decoder.h"
#include "codecs/raster.h"

namespace tessellor::codecs {

Raster decodeGif(const std::filesystem::path& file);
PictureSize readGifSize(const std::filesystem::path& file);

}  // namespace tessellor::codecs
