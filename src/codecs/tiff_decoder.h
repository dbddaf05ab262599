#pragma once

#include <memory>

#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::codecs {

// The first page, through libtiff's RGBA interface.
std::unique_ptr<PictureRows> openTiffRows(PictureInput input);
PictureSize readTiffSize(PictureInput input);

}  // namespace tessellor::codecs
