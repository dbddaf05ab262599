#pragma once

#include "codecs/encoder_options.h"
#include "codecs/output_file.h"
#include "codecs/raster.h"
#include "codecs/row_encoder.h"

namespace tessellor::codecs {

// Writes `tile` as a PNG of its pixel format (grey, grey and alpha, truecolour or truecolour
// and alpha, 8 or 16 bits): every row Sub-filtered, deflate level 7, IDAT chunks of at most
// 65,535 bytes, and no chunks besides IHDR, IDAT and IEND.
void encodePng(RasterView tile, OutputFile& out);
// The same file from rows handed over a few at a time; the header is written at once, with an
// iCCP and a pHYs chunk when the PictureSpec's metadata has a profile or a resolution.
std::unique_ptr<RowEncoder> startPng(const PictureSpec& spec, OutputFile& out,
                                     const EncoderOptions& options = {});

}  // namespace tessellor::codecs
