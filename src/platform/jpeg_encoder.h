#pragma once

#include "platform/output_file.h"
#include "platform/raster.h"

namespace tessellor::platform {

// Writes `tile` as a baseline JFIF file: YCbCr 4:2:0, quality 90, standard Huffman tables, no
// restart markers. Library failures throw "JPEG error #<number>".
void encodeJpeg(RasterView tile, OutputFile& out);

}  // namespace tessellor::platform
