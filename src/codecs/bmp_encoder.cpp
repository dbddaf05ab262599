/*
 * Writes 24-bit uncompressed bitmaps from rows that arrive top row first. Starting an encoder
 * checks the picture's format and size and writes the 54-byte header at once; each piece of rows
 * is then turned to BGR through one row buffer and written at the offset its place in the picture
 * gives; finishing checks the row count and leaves the position at the end. Offsets are absolute,
 * so the output must begin at position 0, and it must allow seeking when the rows come in more
 * than one piece.
 */
#include "bmp_encoder.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/error.h"

namespace tessellor::codecs {

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;

void putUint16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

// Low byte first whatever the machine's own order. Writing byte by byte also spares any need for
// alignment: the header has 32-bit fields at offsets 2 and 10.
void putUint32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

constexpr std::uint32_t kPixelsOffset = kFileHeaderBytes + kInfoHeaderBytes;

// A resolution field: pixels per metre, rounded, in its signed 32 bits; 0 (none) when it rounds
// to nothing or cannot be held.
std::uint32_t pixelsPerMetre(double perInch) {
    const double value = std::round(perMetreFromPerInch(perInch));
    // The range is tested before the cast, since converting a double that does not fit is
    // undefined. A NaN fails the comparisons and gives 0 as well.
    return value >= 1 && value <= 0x7FFFFFFF ? static_cast<std::uint32_t>(value) : 0;
}

// Rows are stored bottom-up, so each piece of rows handed over goes, reversed, to its own place
// before the pieces above it.
class BmpRowEncoder : public RowEncoder {
public:
    // All checks come before the first write, so a refused spec puts no byte in the file. The
    // encoder keeps a reference to `out`, which must outlive it; the spec is needed only during
    // this call.
    BmpRowEncoder(const PictureSpec& spec, OutputFile& out) : m_out(out), m_height(spec.height) {
        const int width = spec.width;
        const int height = spec.height;
        if (spec.format != PixelFormat::rgb8()) {
            throw base::Error("A BMP image is written from 8-bit RGB pixels");
        }
        if (width < 0 || height < 0) {
            throw base::Error("A BMP image cannot be " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels");
        }
        // Three bytes a pixel, rounded up to a multiple of 4: a width of 5 gives 15 + 3 = 18,
        // masked to 16. Widening comes before the multiplication because three times a large int
        // width would overflow.
        m_rowBytes = (static_cast<std::uint64_t>(width) * 3 + 3) & ~3ULL;
        // Even the largest int sides give about 1.4e19, which 64 bits hold, so the limit below is
        // tested against the true size.
        const std::uint64_t imageBytes = m_rowBytes * static_cast<std::uint64_t>(height);
        const std::uint64_t fileBytes = kPixelsOffset + imageBytes;
        // Every size field of the format is 32 bits wide.
        if (fileBytes > std::numeric_limits<std::uint32_t>::max()) {
            throw base::Error("A tile of " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels is too large for a BMP file");
        }

        // Cleared first, so the fields not set below read as 0; that includes the resolution when
        // the spec has none.
        std::uint8_t header[kPixelsOffset] = {};
        header[0] = 'B';
        header[1] = 'M';
        putUint32(header + 2, static_cast<std::uint32_t>(fileBytes));
        putUint32(header + 10, kPixelsOffset);
        std::uint8_t* info = header + kFileHeaderBytes;
        putUint32(info, kInfoHeaderBytes);
        putUint32(info + 4, static_cast<std::uint32_t>(width));
        putUint32(info + 8, static_cast<std::uint32_t>(height));  // positive: bottom-up
        putUint16(info + 12, 1);                                  // planes
        putUint16(info + 14, 24);                                 // bits per pixel
        putUint32(info + 16, 0);                                  // BI_RGB
        putUint32(info + 20, static_cast<std::uint32_t>(imageBytes));
        if (spec.metadata != nullptr && spec.metadata->resolution) {
            putUint32(info + 24, pixelsPerMetre(spec.metadata->resolution->x));
            putUint32(info + 28, pixelsPerMetre(spec.metadata->resolution->y));
        }
        // Colours used and colours important stay 0.
        out.write(header, sizeof header);
        // The padding bytes past m_pixelBytes are zeroed here and add leaves them alone, so each
        // row ends in zeros though the buffer is reused.
        m_row.assign(static_cast<std::size_t>(m_rowBytes), 0);
        m_pixelBytes = static_cast<std::size_t>(width) * 3;
    }

    // With 10 rows of 16 bytes, a first piece of 4 rows goes to 54 + 6 x 16 = 150 and a second of
    // 6 rows to 54. Rows must be as wide as the spec said, since m_pixelBytes bytes are read from
    // each.
    void add(RasterView rows) override {
        if (rows.height <= 0) {
            return;
        }
        // Comparing with the rows still due, rather than adding to the count first, cannot
        // overflow.
        if (rows.height > m_height - m_rowsAdded) {
            throw base::Error("A BMP image of " + std::to_string(m_height) +
                              " rows was given more");
        }
        m_rowsAdded += rows.height;
        // The last row of the piece lies lowest in the file; a whole picture needs no seek.
        const std::uint64_t at =
            kPixelsOffset + static_cast<std::uint64_t>(m_height - m_rowsAdded) * m_rowBytes;
        if (at != m_out.position()) {
            m_out.seek(static_cast<std::int64_t>(at), SEEK_SET);
        }
        // Going from the piece's last row to its first lets the writes run forward through the
        // file with no seek between rows.
        for (int y = rows.height - 1; y >= 0; --y) {
            const std::uint8_t* src = rows.row(y);
            std::uint8_t* dst = m_row.data();
            for (std::size_t i = 0; i < m_pixelBytes; i += 3) {
                dst[i] = src[i + 2];
                dst[i + 1] = src[i + 1];
                dst[i + 2] = src[i];
            }
            m_out.write(m_row.data(), m_row.size());
        }
    }

    // Missing rows would be the picture's lowest, which belong straight after the header, so a
    // short count is an error rather than a shorter file.
    void finish() override {
        if (m_rowsAdded != m_height) {
            throw base::Error("A BMP image of " + std::to_string(m_height) + " rows was given " +
                              std::to_string(m_rowsAdded));
        }
        // After several pieces the last write ended where an earlier piece begins. In the example
        // of pieces of 4 and 6 rows the position is 150 and moves to 54 + 160 = 214, where a
        // single piece would have left it.
        const std::uint64_t end = kPixelsOffset + m_rowBytes * static_cast<std::uint64_t>(m_height);
        if (m_out.position() != end) {
            m_out.seek(static_cast<std::int64_t>(end), SEEK_SET);
        }
    }

private:
    OutputFile& m_out;
    int m_height;
    int m_rowsAdded = 0;
    std::uint64_t m_rowBytes = 0;
    std::size_t m_pixelBytes = 0;
    std::vector<std::uint8_t> m_row;
};

}  // namespace

std::unique_ptr<RowEncoder> startBmp(const PictureSpec& spec, OutputFile& out,
                                     const EncoderOptions& /*options: lossless*/) {
    return std::make_unique<BmpRowEncoder>(spec, out);
}

void encodeBmp(RasterView tile, OutputFile& out) {
    encodeWhole(*startBmp({tile.width, tile.height, tile.format}, out), tile);
}

}  // namespace tessellor::codecs
