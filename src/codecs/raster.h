#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/pixel_format.h"

namespace tessellor::codecs {

// A read-only window onto rows of pixels: a whole raster or a tile of one, 24-bit RGB unless
// it says otherwise.
struct RasterView {
    const std::uint8_t* pixels = nullptr;  // first byte of the top row
    int width = 0;
    int height = 0;
    std::size_t stride = 0;  // bytes from one row to the next
    PixelFormat format = PixelFormat::rgb8();

    const std::uint8_t* row(int y) const { return pixels + static_cast<std::size_t>(y) * stride; }
    // The rectangle (x, y, w, h), which must lie inside this view.
    RasterView sub(int x, int y, int w, int h) const {
        return {pixels + static_cast<std::size_t>(y) * stride +
                    static_cast<std::size_t>(x) * format.bytesPerPixel(),
                w, h, stride, format};
    }
};

// A 24-bit RGB bitmap (R, G, B bytes in that order), rows padded to whole 32-bit words,
// white when created. Move-only.
class Raster {
public:
    Raster() = default;
    Raster(int width, int height);
    // A raster whose pixels are left unset, for a decoder that writes every one of them: the
    // white fill would touch every page of a large picture once more for nothing. The row
    // padding is white as in any raster.
    static Raster unfilled(int width, int height);

    Raster(Raster&&) noexcept = default;
    Raster& operator=(Raster&&) noexcept = default;
    Raster(const Raster&) = delete;
    Raster& operator=(const Raster&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    std::size_t stride() const { return m_stride; }
    bool empty() const { return m_width == 0 || m_height == 0; }

    std::uint8_t* row(int y) { return m_pixels.get() + static_cast<std::size_t>(y) * m_stride; }
    const std::uint8_t* row(int y) const {
        return m_pixels.get() + static_cast<std::size_t>(y) * m_stride;
    }
    std::uint8_t* pixel(int x, int y) { return row(y) + static_cast<std::size_t>(x) * 3; }
    const std::uint8_t* pixel(int x, int y) const {
        return row(y) + static_cast<std::size_t>(x) * 3;
    }

    RasterView view() const { return {m_pixels.get(), m_width, m_height, m_stride}; }
    operator RasterView() const { return view(); }

    static std::size_t strideFor(int width);

private:
    Raster(int width, int height, bool fill);

    int m_width = 0;
    int m_height = 0;
    std::size_t m_stride = 0;
    std::unique_ptr<std::uint8_t[]> m_pixels;
};

}  // namespace tessellor::codecs
