#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "codecs/decode_support.h"
#include "codecs/picture_metadata.h"
#include "codecs/picture_rows.h"
#include "codecs/pixel_format.h"
#include "codecs/raster.h"
#include "codecs/row_encoder.h"

namespace tessellor::codecs {

// Every byte of an input, for a library that reads a picture only from memory. The bytes are as
// many as the file holds, so they count against the memory limit like pixels do.
std::vector<std::uint8_t> readWholeInput(PictureInput& input);

// A picture that a library decodes whole, handed out as rows. Its pixels are allocated only
// once the caller has checked the size it declares.
class HeldPictureRows : public PictureRows {
public:
    HeldPictureRows(int width, int height, PixelFormat format, PictureMetadata metadata);

    // Where the library writes the picture, rows stride() bytes apart.
    std::uint8_t* pixels() { return m_pixels.get(); }
    std::size_t stride() const { return m_stride; }
    std::size_t bytes() const { return m_stride * static_cast<std::size_t>(m_height); }

    int width() const override { return m_width; }
    int height() const override { return m_height; }
    PixelFormat format() const override { return m_format; }
    const PictureMetadata& metadata() const override { return m_metadata; }
    void read(std::uint8_t* first, std::size_t stride, int count) override;

private:
    int m_width;
    int m_height;
    PixelFormat m_format;
    PictureMetadata m_metadata;
    std::size_t m_stride;
    std::unique_ptr<std::uint8_t[]> m_pixels;
    int m_next = 0;
};

// width x height x perPixel bytes, UINT64_MAX when that does not fit.
std::uint64_t saturatedBytes(std::int64_t width, std::int64_t height, std::uint64_t perPixel);
// The sum of byte counts, UINT64_MAX when that does not fit.
inline std::uint64_t saturatedSum(std::initializer_list<std::uint64_t> parts) {
    std::uint64_t total = 0;
    for (const std::uint64_t part : parts) {
        if (__builtin_add_overflow(total, part, &total)) {
            return UINT64_MAX;
        }
    }
    return total;
}
// Bytes beyond a 24-bit raster that a picture of `format` takes: what checkPictureSize is to
// count on top of its own figure.
std::uint64_t extraPixelBytes(std::int64_t width, std::int64_t height, PixelFormat format);

// The rows of a tile for a library that takes a picture only whole, gathered as they come.
class GatheredRows {
public:
    // `what` names the file in errors ("A WebP image").
    GatheredRows(const PictureSpec& spec, std::string what);

    void add(RasterView rows);
    // Every row, rowBytes() apart, once all of them have come; throws otherwise.
    std::vector<std::uint8_t> take();
    std::size_t rowBytes() const { return m_rowBytes; }

private:
    int m_height;
    std::string m_what;
    std::size_t m_rowBytes;
    int m_rowsAdded = 0;
    std::vector<std::uint8_t> m_pixels;
};

}  // namespace tessellor::codecs
