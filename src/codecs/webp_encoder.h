#pragma once

#include <memory>

#include "codecs/encoder_options.h"
#include "codecs/output_file.h"
#include "codecs/pixel_format.h"
#include "codecs/row_encoder.h"

namespace tessellor::codecs {

// WebP tiles: lossless from a lossless source, otherwise lossy at the options' quality; alpha is
// kept, and the colour profile when its PictureSpec has one.
std::unique_ptr<RowEncoder> startWebp(const PictureSpec& spec, OutputFile& out,
                                      const EncoderOptions& options = {});

}  // namespace tessellor::codecs
