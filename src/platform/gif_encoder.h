#pragma once

#include "platform/output_file.h"
#include "platform/raster.h"

namespace tessellor::platform {

// Writes `tile` as a one-image GIF89a file without transparency. A tile of at most 256 colours
// is written exactly; any other gets an octree palette of 256 entries and Floyd–Steinberg
// dithering. Tiles over 65,535 pixels in either direction are refused.
void encodeGif(RasterView tile, OutputFile& out);

}  // namespace tessellor::platform
