#pragma once

#include <filesystem>
#include <functional>

#include "codecs/picture_rows.h"
#include "sources/reduced_picture.h"

namespace tessellor::sources {

// The longest side a copy of a picture of width x height needs so that, fitted into a box of
// boxWidth x boxHeight pixels with its aspect ratio kept, it is never enlarged; 0 when the box
// or the picture is empty.
int coverSideFor(int width, int height, int boxWidth, int boxHeight);

// What readPreviewPicture hands out before the copy it returns.
struct EarlyCopies {
    // The picture decoded at the smallest scale that still covers the box, brought to the size
    // of the copy that follows, so that lines drawn on either fall in the same places. Handed out
    // only where such a read is smaller than the copy's own.
    std::function<void(ReducedPicture sharp)> sharp;
    // While the first read is slow, now and then the copy as far as it is read, white below.
    // None when empty.
    std::function<void(ReducedPicture partial)> partial;
};

// The copy readReducedPicture makes of `file`, for a preview that shows it within boxWidth x
// boxHeight pixels: where the file can be decoded at a smaller size that still covers the box,
// that is read first and handed to `early.sharp`, then the copy. `stop`, asked every few rows,
// ends the read with ReadStopped. Throws what reading throws.
ReducedPicture readPreviewPicture(const std::filesystem::path& file, codecs::Orient orient,
                                  int boxWidth, int boxHeight, const EarlyCopies& early,
                                  const std::function<bool()>& stop, int maxSide = kPreviewSide);

}  // namespace tessellor::sources
