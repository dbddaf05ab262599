#pragma once

#include <memory>

#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::codecs {

// JPEG XL, bare codestream or container; an animation gives its first frame.
std::unique_ptr<PictureRows> openJxlRows(PictureInput input);
PictureSize readJxlSize(PictureInput input);

}  // namespace tessellor::codecs
