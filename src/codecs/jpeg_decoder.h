#pragma once

#include <memory>

#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::codecs {

std::unique_ptr<PictureRows> openJpegRows(PictureInput input);
// The rows decoded at the smallest of libjpeg's DCT scales whose longer side still reaches
// `coverSide`; the whole size when none does.
std::unique_ptr<PictureRows> openReducedJpegRows(PictureInput input, int coverSide);
PictureSize readJpegSize(PictureInput input);

}  // namespace tessellor::codecs
