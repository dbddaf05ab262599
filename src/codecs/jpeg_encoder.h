#pragma once

#include "codecs/encoder_options.h"
#include "codecs/output_file.h"
#include "codecs/raster.h"
#include "codecs/row_encoder.h"

namespace tessellor::codecs {

// Writes `tile` as a baseline JFIF file: YCbCr 4:2:0, quality 90, standard Huffman tables, no
// restart markers. Library failures throw "JPEG error #<number>: <the library's text>".
void encodeJpeg(RasterView tile, OutputFile& out);
// The same file from rows handed over a few at a time, at the options' quality; the header is
// written at once. A quality outside kMinQuality to kMaxQuality throws before any byte.
std::unique_ptr<RowEncoder> startJpeg(const PictureSpec& spec, OutputFile& out,
                                      const EncoderOptions& options = {});

}  // namespace tessellor::codecs
