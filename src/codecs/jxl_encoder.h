#pragma once

#include <memory>

#include "codecs/encoder_options.h"
#include "codecs/output_file.h"
#include "codecs/pixel_format.h"
#include "codecs/row_encoder.h"

namespace tessellor::codecs {

// JPEG XL tiles: lossless from a lossless source, otherwise at distance 1.0 (visually
// lossless); grey, alpha, 16 bits and the colour profile kept.
std::unique_ptr<RowEncoder> startJxl(const PictureSpec& spec, OutputFile& out,
                                     const EncoderOptions& options = {});

}  // namespace tessellor::codecs
