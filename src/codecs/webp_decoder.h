#pragma once

#include <memory>

#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::codecs {

// WebP, lossy or lossless, with or without alpha; an animation gives its first frame.
std::unique_ptr<PictureRows> openWebpRows(PictureInput input);
PictureSize readWebpSize(PictureInput input);

}  // namespace tessellor::codecs
