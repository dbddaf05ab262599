#pragma once

#include "platform/output_file.h"
#include "platform/raster.h"

namespace tessellor::platform {

// Writes `tile` as an 8-bit truecolour PNG: every row Sub-filtered, deflate level 7, IDAT chunks
// of at most 65,535 bytes, and no chunks besides IHDR, IDAT and IEND.
void encodePng(RasterView tile, OutputFile& out);

}  // namespace tessellor::platform
