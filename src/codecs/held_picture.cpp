/*
 * Computes picture byte counts that stop at the largest value instead of wrapping, and collects a
 * tile's rows in the cheapest form that can still give the whole picture. GatheredRows holds
 * either a view of memory kept elsewhere or one repeated pixel tracked by UniformRows, and falls
 * back to a full copy when neither describes the rows. Rows are added from the top down until the
 * spec's height is reached; then rows() hands out the whole and release() drops it.
 */
#include "codecs/held_picture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace tessellor::codecs {

std::uint64_t saturatedBytes(std::int64_t width, std::int64_t height, std::uint64_t perPixel) {
    // Tested before the casts below, which would turn a negative side into a huge unsigned one.
    if (width <= 0 || height <= 0) {
        return 0;
    }
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(width),
                               static_cast<std::uint64_t>(height), &bytes) ||
        __builtin_mul_overflow(bytes, perPixel, &bytes)) {
        return UINT64_MAX;
    }
    return bytes;
}

std::uint64_t extraPixelBytes(std::int64_t width, std::int64_t height, PixelFormat format) {
    const std::size_t perPixel = format.bytesPerPixel();
    // The subtraction is unsigned and would wrap for a one-byte grey pixel, hence the test. Eight
    // bytes a pixel at 1000 x 1000 add 5 x 1,000,000 = 5,000,000 bytes.
    return perPixel <= 3 ? 0 : saturatedBytes(width, height, perPixel - 3);
}

bool UniformRows::add(RasterView rows) {
    const std::size_t pixel = m_format.bytesPerPixel();
    const std::size_t rowBytes = static_cast<std::size_t>(rows.width) * pixel;
    for (int y = 0; y < rows.height && m_uniform; ++y) {
        // The first pixel given fills a whole line, so one memcmp checks each row, the first
        // included. Every later row must be as wide as the first.
        if (m_line.empty()) {
            m_line.resize(rowBytes);
            for (std::size_t x = 0; x < rowBytes; x += pixel) {
                std::memcpy(m_line.data() + x, rows.row(y), pixel);
            }
        }
        m_uniform = std::memcmp(rows.row(y), m_line.data(), rowBytes) == 0;
        m_rows += m_uniform ? 1 : 0;
    }
    return m_uniform;
}

// Gives at most 16 rows a call, so 40 rows take three calls: 16, 16 and 8. Needs at least one row
// added before, no narrower than `width`; the block is built once, for the width of the first
// call.
RasterView UniformRows::repeated(int width, int count) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * m_format.bytesPerPixel();
    constexpr int kBlockRows = 16;
    if (m_block.empty()) {
        for (int y = 0; y < kBlockRows; ++y) {
            m_block.insert(m_block.end(), m_line.begin(),
                           m_line.begin() + static_cast<std::ptrdiff_t>(rowBytes));
        }
    }
    return {m_block.data(), width, std::min(count, kBlockRows), rowBytes, m_format};
}

GatheredRows::GatheredRows(const PictureSpec& spec, std::string what)
    : m_spec(spec),
      m_what(std::move(what)),
      m_rowBytes(static_cast<std::size_t>(std::max(spec.width, 0)) * spec.format.bytesPerPixel()),
      m_uniform(spec.format) {}

const std::uint8_t* GatheredRows::uniformPixel() const {
    return !m_held && m_rowsAdded > 0 && m_uniform.uniform() ? m_uniform.pixel() : nullptr;
}

void GatheredRows::check(int more) const {
    // Compares with the room left rather than adding to m_rowsAdded, so a large `more` cannot
    // overflow.
    if (more > m_spec.height - m_rowsAdded) {
        throw base::Error(m_what + " of " + std::to_string(m_spec.height) + " rows was given more");
    }
}

void GatheredRows::copy(RasterView rows) {
    // Noted before add() can change it. When the first differing row comes, the earlier ones exist
    // only as one pixel and must be written out first: after three white rows, rows 0 to 2 are
    // filled from the line and the new one goes to row 3.
    const bool wasUniform = m_uniform.uniform();
    if (m_uniform.add(rows)) {
        return;  // still one colour: nothing to keep but the pixel
    }
    if (!m_copy) {
        m_copy.emplace(m_spec.width, m_spec.height, m_spec.format.bytesPerPixel());
    }
    if (wasUniform) {
        for (int y = 0; y < m_rowsAdded; ++y) {
            std::memcpy(m_copy->row(y), m_uniform.pixel(), m_rowBytes);
        }
    }
    for (int y = 0; y < rows.height; ++y) {
        std::memcpy(m_copy->row(m_rowsAdded + y), rows.row(y), m_rowBytes);
    }
}

void GatheredRows::add(RasterView rows) {
    check(rows.height);
    if (m_held) {
        // Rows that are not held after all: those kept as views are copied too.
        const RasterView held = *std::exchange(m_held, std::nullopt);
        // copy() writes at m_rowsAdded, so the count restarts at zero for the held rows to land at
        // the top.
        m_rowsAdded = 0;
        copy(held);
        m_rowsAdded = held.height;
    }
    copy(rows);
    m_rowsAdded += rows.height;
}

void GatheredRows::addHeld(RasterView rows) {
    check(rows.height);
    const bool first = m_rowsAdded == 0;
    // One pointer and one stride must still describe all the rows, so a view only extends the held
    // one when it begins right where that ends. Once anything has been copied m_held is empty, and
    // later views are copied too.
    const bool follows = m_held && rows.stride == m_held->stride &&
                         rows.pixels == m_held->pixels + m_held->stride * m_held->height;
    if (!first && !follows) {
        add(rows);
        return;
    }
    if (first) {
        m_held = rows;
    } else {
        m_held->height += rows.height;
    }
    m_rowsAdded += rows.height;
}

RasterView GatheredRows::rows() {
    if (m_rowsAdded != m_spec.height) {
        throw base::Error(m_what + " of " + std::to_string(m_spec.height) + " rows was given " +
                          std::to_string(m_rowsAdded));
    }
    if (m_held) {
        // The pixels still belong to whoever passed them to addHeld() and must outlive the use of
        // this view.
        return *m_held;
    }
    if (!m_copy) {
        // One colour throughout: made now, for the library that needs every row.
        m_copy.emplace(m_spec.width, m_spec.height, m_spec.format.bytesPerPixel());
        for (int y = 0; y < m_spec.height; ++y) {
            std::memcpy(m_copy->row(y), m_uniform.pixel(), m_rowBytes);
        }
    }
    return {m_copy->row(0), m_spec.width, m_spec.height, m_copy->stride(), m_spec.format};
}

void GatheredRows::release() {
    m_held.reset();
    m_copy.reset();
}

}  // namespace tessellor::codecs
