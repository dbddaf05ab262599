#pragma once

#include <memory>

#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::codecs {

// WebP, lossy or lossless, with or without alpha; an animation gives its first frame.
std::unique_ptr<PictureRows> openWebpRows(PictureInput input);
// A still picture decoded by libwebp's scaler to the size that brings its longer side to
// `coverSide`, when it is larger; an animation at its whole size.
std::unique_ptr<PictureRows> openReducedWebpRows(PictureInput input, int coverSide);
PictureSize readWebpSize(PictureInput input);

}  // namespace tessellor::codecs
