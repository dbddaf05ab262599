#pragma once

#include "platform/output_file.h"
#include "platform/raster.h"

namespace tessellor::platform {

// Writes `tile` as a one-page 8-bit RGB TIFF, LZW-compressed with horizontal differencing
// (predictor 2): lossless, and read by every common TIFF reader.
void encodeTiff(RasterView tile, OutputFile& out);

}  // namespace tessellor::platform
