#pragma once

#include "platform/output_file.h"
#include "platform/raster.h"

namespace tessellor::platform {

// Writes `tile` as an uncompressed 24-bit Windows bitmap: 14-byte file header, 40-byte
// BITMAPINFOHEADER, bottom-up BGR rows padded to 4 bytes.
void encodeBmp(RasterView tile, OutputFile& out);

}  // namespace tessellor::platform
