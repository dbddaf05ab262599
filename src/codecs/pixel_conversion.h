#pragma once

#include <cstdint>

#include "codecs/pixel_format.h"

namespace tessellor::codecs {

// Converts `width` pixels from `from` to `to`. Alpha that goes is blended over white; samples
// are scaled between 8 and 16 bits, rounded once; grey becomes RGB by copying, RGB grey by its
// luma; alpha that comes is opaque. `in` and `out` may not overlap.
void convertPixels(const std::uint8_t* in, PixelFormat from, std::uint8_t* out, PixelFormat to,
                   int width);

}  // namespace tessellor::codecs
