/*
 * Allocates a raster's pixels: both ways of creating one end in the private constructor, which
 * checks the size, then whitens the whole block or just the row padding.
 */
#include "raster.h"

#include <cstring>
#include <limits>
#include <new>

#include "base/error.h"

namespace tessellor::codecs {

std::size_t Raster::strideFor(int width) {
    // Rounds up to a multiple of 4: width 5 gives 15 + 3 = 18, masked to 16.
    return (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3);
}

Raster::Raster(int width, int height) : Raster(width, height, true) {}

Raster Raster::unfilled(int width, int height) {
    return Raster(width, height, false);
}

Raster::Raster(int width, int height, bool fill) {
    if (width < 0 || height < 0) {
        throw base::Error("Invalid bitmap size " + std::to_string(width) + " x " +
                          std::to_string(height));
    }
    const std::size_t stride = strideFor(width);
    // Dividing keeps the check itself from overflowing; testing height first avoids a division by
    // zero.
    if (height > 0 && stride > std::numeric_limits<std::size_t>::max() / height) {
        throw base::Error("Bitmap of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is too large");
    }
    const std::size_t bytes = stride * static_cast<std::size_t>(height);
    m_width = width;
    m_height = height;
    m_stride = stride;
    // With a zero side m_pixels stays null, though the width and height are kept.
    if (bytes > 0) {
        m_pixels.reset(new std::uint8_t[bytes]);
        if (fill) {
            std::memset(m_pixels.get(), 0xFF, bytes);
        } else if (const std::size_t used = static_cast<std::size_t>(width) * 3; used < stride) {
            // Only the padding, which nobody writes, keeps the white of a filled raster.
            for (int y = 0; y < height; ++y) {
                // row() needs m_stride and m_pixels, both set by now.
                std::memset(row(y) + used, 0xFF, stride - used);
            }
        }
    }
}

}  // namespace tessellor::codecs
