#pragma once

#include <memory>

#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::codecs {

// Windows bitmaps: core, info and V2 to V5 headers; 1, 4, 8, 16, 24 and 32 bits; BI_RGB,
// BI_BITFIELDS, BI_ALPHABITFIELDS, RLE4 and RLE8; bottom-up and top-down. Pixels with an alpha
// mask come as RGBA, unless every alpha is zero (then it is padding); the resolution comes from
// the pixels per metre when both are set.
std::unique_ptr<PictureRows> openBmpRows(PictureInput input);
PictureSize readBmpSize(PictureInput input);

}  // namespace tessellor::codecs
