/*
 * Declares three ways to read a TIFF by path: a whole raster, rows through an object the caller
 * owns, or its size.
 */
#pragma once

#include <filesystem>

#include "platform/picture_decoder.h"
#include "platform/picture_rows.h"
#include "platform/raster.h"

namespace tessellor::platform {

Raster decodeTiff(const std::filesystem::path& file);
std::unique_ptr<PictureRows> openTiffRows(const std::filesystem::path& file);
PictureSize readTiffSize(const std::filesystem::path& file);

}  // namespace tessellor::platform
