#pragma once

#include <filesystem>

#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "codecs/raster.h"

namespace tessellor::codecs {

Raster decodePng(const std::filesystem::path& file);
std::unique_ptr<PictureRows> openPngRows(const std::filesystem::path& file);
PictureSize readPngSize(const std::filesystem::path& file);

}  // namespace tessellor::codecs
