#pragma once

#include <filesystem>

#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "codecs/raster.h"

namespace tessellor::codecs {

Raster decodeTiff(const std::filesystem::path& file);
std::unique_ptr<PictureRows> openTiffRows(const std::filesystem::path& file);
PictureSize readTiffSize(const std::filesystem::path& file);

}  // namespace tessellor::codecs
