#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>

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

// The size of the copy reducePicture makes of a picture of width x height: its longer side
// `maxSide`, the aspect ratio kept, or the picture's own size where it fits.
struct CopySize {
    int width = 0;
    int height = 0;
};
CopySize copySizeOf(int width, int height, int maxSide = kPreviewSide);

// Reads every row of `rows` once, top to bottom, and averages each box of the picture's pixels
// into one pixel of a copy whose longer side is `maxSide`, the aspect ratio kept. A picture that
// fits already is kept as it is. Memory: the copy and one row of the picture. Throws what
// reading the rows throws.
ReducedPicture reducePicture(codecs::PictureRows& rows, int maxSide = kPreviewSide);

// Thrown by readReducedPicture when it was asked to stop.
class ReadStopped : public std::exception {
public:
    const char* what() const noexcept override { return "the read was stopped"; }
};

class PartialCopies;

// The copy reducePicture makes of the picture `opened` reads, whose rows may come at a smaller
// size already. `stop`, asked every few rows, ends the read with ReadStopped; `partial`, when
// given, is handed the copy as far as it is read while the read is slow.
ReducedPicture reduceOpenedPicture(codecs::ReducedRows opened, int maxSide,
                                   const std::function<bool()>& stop,
                                   PartialCopies* partial = nullptr);

// The copy reducePicture makes of `file`, read with less work: the file is decoded at a smaller
// size where its format can do so as it reads (JPEG's DCT scales, WebP's scaler), never smaller
// than the copy. `width` and `height` are the picture's own. `stop`, asked every few rows, ends
// the read with ReadStopped. Throws what reading throws.
ReducedPicture readReducedPicture(const std::filesystem::path& file,
                                  codecs::Orient orient = codecs::Orient::Upright,
                                  int maxSide = kPreviewSide,
                                  const std::function<bool()>& stop = {});

// The small copy of its picture the file keeps (a HEIF thumbnail), brought to the size of
// readReducedPicture's copy; nothing when the file keeps none. Throws what reading throws.
std::optional<ReducedPicture> readThumbnailPicture(const std::filesystem::path& file,
                                                   codecs::Orient orient = codecs::Orient::Upright,
                                                   int maxSide = kPreviewSide);

// The same averaging of boxes from `picture` to width x height, neither larger than the
// picture's own.
codecs::Raster shrinkRaster(codecs::RasterView picture, int width, int height);

// `picture` at width x height: shrunk by averaging as shrinkRaster does, enlarged by bilinear
// interpolation.
codecs::Raster resizeRaster(codecs::RasterView picture, int width, int height);

}  // namespace tessellor::sources
