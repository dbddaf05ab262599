/*
 * Opens a PNG for reading its rows, or checks it whole for its size.
 */
#pragma once

#include <memory>

#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::codecs {

std::unique_ptr<PictureRows> openPngRows(PictureInput input);
PictureSize readPngSize(PictureInput input);

}  // namespace tessellor::codecs
