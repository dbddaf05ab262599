#pragma once

#include <memory>

#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::codecs {

// The first frame on its logical screen, as RGB with the screen around it white; as RGBA when
// the file names a transparent colour, its pixels and the screen around the frame transparent.
std::unique_ptr<PictureRows> openGifRows(PictureInput input);
PictureSize readGifSize(PictureInput input);

}  // namespace tessellor::codecs
