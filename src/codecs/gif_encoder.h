#pragma once

#include "codecs/encoder_options.h"
#include "codecs/output_file.h"
#include "codecs/raster.h"
#include "codecs/row_encoder.h"

namespace tessellor::codecs {

// Writes `tile`, of 8-bit RGB or RGBA pixels, as a one-image GIF89a file. A tile of at most 256
// colours is written exactly; any other gets an octree palette of 256 entries and
// Floyd–Steinberg dithering. RGBA pixels with alpha below 128 are written with a transparent
// index of their own, kept out of the palette (which then has at most 255 colours); the others
// as their colour, alpha ignored. Tiles over 65,535 pixels in either direction are refused.
void encodeGif(RasterView tile, OutputFile& out);
// The same file from rows handed over a few at a time; nothing is written before the last row.
std::unique_ptr<RowEncoder> startGif(const PictureSpec& spec, OutputFile& out,
                                     const EncoderOptions& options = {});

}  // namespace tessellor::codecs
