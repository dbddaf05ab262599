/*
 * Declares JPEG reading from a file path: a whole raster, a PictureRows the caller owns, or a
 * PictureSize.
 */
#pragma once

#include <filesystem>

#include "platform/picture_decoder.h"
#include "platform/picture_rows.h"
#include "platform/raster.h"

namespace tessellor::platform {

Raster decodeJpeg(const std::filesystem::path& file);
std::unique_ptr<PictureRows> openJpegRows(const std::filesystem::path& file);
PictureSize readJpegSize(const std::filesystem::path& file);

}  // namespace tessellor::platform
