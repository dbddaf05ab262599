#pragma once

#include "codecs/encoder_options.h"
#include "codecs/output_file.h"
#include "codecs/raster.h"
#include "codecs/row_encoder.h"

namespace tessellor::codecs {

// Writes `tile` as a one-image GIF89a file without transparency. A tile of at most 256 colours
// is written exactly; any other gets an octree palette of 256 entries and Floyd–Steinberg
// dithering. Tiles over 65,535 pixels in either direction are refused.
void encodeGif(RasterView tile, OutputFile& out);
// The same file from rows handed over a few at a time; nothing is written before the last row.
// The pixel format its tiles are written from, for a source in `source`.
PixelFormat gifTileFormat(PixelFormat source);
std::unique_ptr<RowEncoder> startGif(const PictureSpec& spec, OutputFile& out,
                                     const EncoderOptions& options = {});

}  // namespace tessellor::codecs
