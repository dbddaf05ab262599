#pragma once

#include <memory>

#include "codecs/output_file.h"
#include "codecs/raster.h"

namespace tessellor::codecs {

// Writes one picture file from rows handed over top to bottom, a few at a time, so that a
// picture can be encoded while the rest of its source is still being decoded. The bytes are the
// same however the rows are divided.
class RowEncoder {
public:
    virtual ~RowEncoder() = default;

    // The next rows of the picture, each as wide as the picture.
    virtual void add(RasterView rows) = 0;
    // Ends the file once every row has been added.
    virtual void finish() = 0;
};

// Encodes a whole picture with `encoder`.
inline void encodeWhole(RowEncoder& encoder, RasterView picture) {
    encoder.add(picture);
    encoder.finish();
}

}  // namespace tessellor::codecs
