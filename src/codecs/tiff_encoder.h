#pragma once

#include "codecs/encoder_options.h"
#include "codecs/output_file.h"
#include "codecs/raster.h"
#include "codecs/row_encoder.h"

namespace tessellor::codecs {

// Writes `tile` as a one-page 8-bit RGB TIFF, LZW-compressed with horizontal differencing
// (predictor 2): lossless, and read by every common TIFF reader.
void encodeTiff(RasterView tile, OutputFile& out);
// The same file from rows handed over a few at a time.
std::unique_ptr<RowEncoder> startTiff(const PictureSpec& spec, OutputFile& out,
                                      const EncoderOptions& options = {});

}  // namespace tessellor::codecs
