#pragma once

#include "codecs/picture_rows.h"
#include "codecs/raster.h"

namespace tessellor::sources {

// The longest side of the copy the preview keeps: sharp at any size the preview is shown at,
// and at most 12 MiB whatever the picture.
inline constexpr int kPreviewSide = 2048;

// A picture brought down to fit a square, with the size it has itself.
struct ReducedPicture {
    codecs::Raster pixels;
    int width = 0;  // the picture's own size
    int height = 0;
};

// Reads every row of `rows` once, top to bottom, and averages each box of the picture's pixels
// into one pixel of a copy whose longer side is `maxSide`, the aspect ratio kept. A picture that
// fits already is kept as it is. Memory: the copy and one row of the picture. Throws what
// reading the rows throws.
ReducedPicture reducePicture(codecs::PictureRows& rows, int maxSide = kPreviewSide);

// The same averaging of boxes from `picture` to width x height, neither larger than the
// picture's own.
codecs::Raster shrinkRaster(codecs::RasterView picture, int width, int height);

}  // namespace tessellor::sources
