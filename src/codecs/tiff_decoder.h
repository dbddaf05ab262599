#pragma once

#include <memory>

#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::codecs {

// The first page, through libtiff's RGBA interface.
// Turned upright as far as reading in another order does, its metadata then stating what is left.
std::unique_ptr<PictureRows> openTiffRows(PictureInput input, Orient orient);
PictureSize readTiffSize(PictureInput input);

}  // namespace tessellor::codecs
