#pragma once

#include <memory>

#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::codecs {

// Windows bitmaps: core, info and V2 to V5 headers; 1, 4, 8, 16, 24 and 32 bits; BI_RGB,
// BI_BITFIELDS, BI_ALPHABITFIELDS, RLE4 and RLE8; bottom-up and top-down.
std::unique_ptr<PictureRows> openBmpRows(PictureInput input);
PictureSize readBmpSize(PictureInput input);

}  // namespace tessellor::codecs
