#pragma once

#include "codecs/encoder_options.h"
#include "codecs/output_file.h"
#include "codecs/raster.h"
#include "codecs/row_encoder.h"

namespace tessellor::codecs {

// Writes `tile` as an uncompressed 24-bit Windows bitmap: 14-byte file header, 40-byte
// BITMAPINFOHEADER, bottom-up BGR rows padded to 4 bytes. The PictureSpec's resolution, when it has
// one, is written as pixels per metre.
void encodeBmp(RasterView tile, OutputFile& out);
// The same file from rows handed over a few at a time, top row first.
std::unique_ptr<RowEncoder> startBmp(const PictureSpec& spec, OutputFile& out,
                                     const EncoderOptions& options = {});

}  // namespace tessellor::codecs
