#pragma once

#include <memory>

#include "codecs/output_file.h"
#include "codecs/picture_metadata.h"
#include "codecs/pixel_format.h"
#include "codecs/raster.h"

namespace tessellor::codecs {

// What a picture file to be written holds besides its pixels' values.
struct PictureSpec {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::rgb8();  // of the rows it is given
    // The colour profile and resolution it is to carry; none when null. Never an orientation:
    // what is written is upright.
    const PictureMetadata* metadata = nullptr;
};

// Writes one picture file from rows handed over top to bottom, a few at a time, so that a
// picture can be encoded while the rest of its source is still being decoded. The bytes are the
// same however the rows are divided.
class RowEncoder {
public:
    virtual ~RowEncoder() = default;

    // The next rows of the picture, each as wide as the picture, in its PictureSpec's format.
    virtual void add(RasterView rows) = 0;
    // The same for rows of a picture held in memory anyway, which stay where they are, unchanged,
    // until finish() returns: an encoder that keeps its tile until then keeps these views rather
    // than a copy. The bytes written are those add() gives.
    virtual void addHeld(RasterView rows) { add(rows); }
    // Ends the file once every row has been added.
    virtual void finish() = 0;
};

// Encodes a whole picture with `encoder`.
inline void encodeWhole(RowEncoder& encoder, RasterView picture) {
    encoder.add(picture);
    encoder.finish();
}

}  // namespace tessellor::codecs
