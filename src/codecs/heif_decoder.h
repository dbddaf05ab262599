#pragma once

#include <memory>

#include "codecs/decode_support.h"
#include "codecs/picture_decoder.h"
#include "codecs/picture_rows.h"

namespace tessellor::codecs {

// HEIF pictures, HEVC-coded (HEIC) or AV1-coded (AVIF): the primary image, with its
// rotation, mirroring and crop applied as the file defines it.
std::unique_ptr<PictureRows> openHeifRows(PictureInput input);
// The rows of the thumbnail the file keeps of its primary image, or null when it has none.
std::unique_ptr<PictureRows> openHeifThumbnailRows(PictureInput input);
PictureSize readHeifSize(PictureInput input);

}  // namespace tessellor::codecs
