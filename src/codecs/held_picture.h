#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/decode_support.h"
#include "codecs/picture_metadata.h"
#include "codecs/picture_rows.h"
#include "codecs/pixel_format.h"
#include "codecs/raster.h"
#include "codecs/row_encoder.h"

namespace tessellor::codecs {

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

// Whether the rows given so far, in order, are all one pixel repeated: a tile of one colour
// (padding, the empty canvas around an animation's frame) need not be kept to be written.
class UniformRows {
public:
    explicit UniformRows(PixelFormat format) : m_format(format) {}

    // False from the first pixel that differs from the first one given.
    bool add(RasterView rows);
    bool uniform() const { return m_uniform; }
    int rows() const { return m_rows; }
    // That pixel, in the rows' format.
    const std::uint8_t* pixel() const { return m_line.data(); }
    // Up to `count` rows of `width` of that pixel, for an encoder that needs them after all.
    RasterView repeated(int width, int count);

private:
    PixelFormat m_format;
    bool m_uniform = true;
    int m_rows = 0;
    std::vector<std::uint8_t> m_line;   // the pixel, repeated across a row
    std::vector<std::uint8_t> m_block;  // rows of it
};

// The rows of a tile for a library that takes a picture only whole, gathered as they come: a
// copy in pages of its own (given back whole when released, never left in the heap), unless
// every row comes as a view of one picture held anyway, in order, which is then kept instead.
// Rows of one colour are not copied until a row of another comes.
class GatheredRows {
public:
    // `what` names the file in errors ("A WebP image").
    GatheredRows(const PictureSpec& spec, std::string what);

    void add(RasterView rows);
    void addHeld(RasterView rows);
    int rowsAdded() const { return m_rowsAdded; }
    // The pixel that every row has been, when the rows came as copies and are of one colour.
    const std::uint8_t* uniformPixel() const;
    // Every row, once all of them have come (throws otherwise), until release().
    RasterView rows();
    void release();

private:
    void check(int more) const;
    void copy(RasterView rows);

    PictureSpec m_spec;
    std::string m_what;
    std::size_t m_rowBytes;
    int m_rowsAdded = 0;
    std::optional<RasterView> m_held;  // while every row came held, in order
    std::optional<RowWindow> m_copy;
    UniformRows m_uniform;  // of the rows copied
};

}  // namespace tessellor::codecs
