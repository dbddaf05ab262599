/*
 * Declares PNG reading from a file path: a whole raster, a PictureRows the caller owns, or a
 * PictureSize.
 */
#pragma once

#include <filesystem>

#include "platform/picture_decoder.h"
#include "platform/picture_rows.h"
#include "platform/raster.h"

namespace tessellor::platform {

Raster decodePng(const std::filesystem::path& file);
std::unique_ptr<PictureRows> openPngRows(const std::filesystem::path& file);
PictureSize readPngSize(const std::filesystem::path& file);

}  // namespace tessellor::platform
