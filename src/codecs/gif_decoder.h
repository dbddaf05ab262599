#pragma once

#include <memory>

#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::codecs {

// The first frame on its logical screen; the screen around it is white.
std::unique_ptr<PictureRows> openGifRows(PictureInput input);
PictureSize readGifSize(PictureInput input);

}  // namespace tessellor::codecs
