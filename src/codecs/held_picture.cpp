#include "codecs/held_picture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace tessellor::codecs {

std::vector<std::uint8_t> readWholeInput(PictureInput& input) {
    if (!input.seek(0)) {
        throw pictureError(input.name(), kCutShort);
    }
    std::vector<std::uint8_t> bytes;
    if (input.size() != PictureInput::kUnknownSize) {
        if (input.size() > pictureMemoryLimit()) {
            throw pictureError(input.name(), "the file is too large to load");
        }
        bytes.resize(static_cast<std::size_t>(input.size()));
        if (input.read(bytes.data(), bytes.size()) != bytes.size()) {
            throw pictureError(input.name(), kCutShort);
        }
        return bytes;
    }
    std::uint8_t block[64 * 1024];
    while (const std::size_t got = input.read(block, sizeof block)) {
        if (bytes.size() + got > pictureMemoryLimit()) {
            throw pictureError(input.name(), "the file is too large to load");
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    return bytes;
}

HeldPictureRows::HeldPictureRows(int width, int height, PixelFormat format,
                                 PictureMetadata metadata)
    : m_width(width),
      m_height(height),
      m_format(format),
      m_metadata(std::move(metadata)),
      m_stride(static_cast<std::size_t>(width) * format.bytesPerPixel()),
      m_pixels(new std::uint8_t[m_stride * static_cast<std::size_t>(height)]) {}

void HeldPictureRows::read(std::uint8_t* first, std::size_t stride, int count) {
    if (count > m_height - m_next) {
        throw std::logic_error("more rows asked for than the picture has");
    }
    for (int y = 0; y < count; ++y) {
        std::memcpy(first + stride * static_cast<std::size_t>(y),
                    m_pixels.get() + m_stride * static_cast<std::size_t>(m_next + y), m_stride);
    }
    m_next += count;
}

std::uint64_t saturatedBytes(std::int64_t width, std::int64_t height, std::uint64_t perPixel) {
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
    return perPixel <= 3 ? 0 : saturatedBytes(width, height, perPixel - 3);
}

GatheredRows::GatheredRows(const PictureSpec& spec, std::string what)
    : m_height(spec.height),
      m_what(std::move(what)),
      m_rowBytes(static_cast<std::size_t>(std::max(spec.width, 0)) * spec.format.bytesPerPixel()) {
    m_pixels.reserve(m_rowBytes * static_cast<std::size_t>(std::max(spec.height, 0)));
}

void GatheredRows::add(RasterView rows) {
    if (rows.height > m_height - m_rowsAdded) {
        throw base::Error(m_what + " of " + std::to_string(m_height) + " rows was given more");
    }
    for (int y = 0; y < rows.height; ++y) {
        m_pixels.insert(m_pixels.end(), rows.row(y), rows.row(y) + m_rowBytes);
    }
    m_rowsAdded += rows.height;
}

std::vector<std::uint8_t> GatheredRows::take() {
    if (m_rowsAdded != m_height) {
        throw base::Error(m_what + " of " + std::to_string(m_height) + " rows was given " +
                          std::to_string(m_rowsAdded));
    }
    return std::move(m_pixels);
}

}  // namespace tessellor::codecs
