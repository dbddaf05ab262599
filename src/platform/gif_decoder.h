/*
 * Declares GIF reading from a file path: the whole raster or a PictureSize.
 */
#pragma once

#include <filesystem>

#include "platform/picture_decoder.h"
#include "platform/raster.h"

namespace tessellor::platform {

Raster decodeGif(const std::filesystem::path& file);
PictureSize readGifSize(const std::filesystem::path& file);

}  // namespace tessellor::platform
