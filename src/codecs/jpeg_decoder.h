#pragma once

#include <filesystem>

#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"
#include "codecs/raster.h"

namespace tessellor::codecs {

Raster decodeJpeg(const std::filesystem::path& file);
std::unique_ptr<PictureRows> openJpegRows(const std::filesystem::path& file);
PictureSize readJpegSize(const std::filesystem::path& file);

}  // namespace tessellor::codecs
