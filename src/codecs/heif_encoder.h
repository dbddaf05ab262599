#pragma once

#include <memory>

#include "codecs/encoder_options.h"
#include "codecs/output_file.h"
#include "codecs/pixel_format.h"
#include "codecs/row_encoder.h"

namespace tessellor::codecs {

// HEIC tiles (HEVC) at the options' quality: alpha kept, 16-bit sources written with 10 bits.
std::unique_ptr<RowEncoder> startHeic(const PictureSpec& spec, OutputFile& out,
                                      const EncoderOptions& options = {});

// AVIF tiles (AV1) at the options' quality: alpha kept, 8 bits a sample.
std::unique_ptr<RowEncoder> startAvif(const PictureSpec& spec, OutputFile& out,
                                      const EncoderOptions& options = {});

}  // namespace tessellor::codecs
