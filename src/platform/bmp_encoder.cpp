/*
 * Builds the 54-byte header in memory, then sends the pixels row by row through one reused buffer,
 * so memory grows with the width and not with the height. Both size checks come before the first
 * write, so a refused tile puts nothing into the output.
 */
#include "bmp_encoder.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tessellor::platform {

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;

// Low byte first whatever the host's byte order, and byte by byte, so that unaligned offsets such
// as header + 2 work.
void putUint16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

void putUint32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace

void encodeBmp(RasterView tile, OutputFile& out) {
    if (tile.width < 0 || tile.height < 0) {
        throw Error("A BMP image cannot be " + std::to_string(tile.width) + " x " +
                    std::to_string(tile.height) + " pixels");
    }
    // Rounds up to a multiple of 4: a width of 5 gives 15 + 3 = 18, masked to 16, so one byte of
    // padding. Widening before the multiplication keeps a large width from overflowing int.
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(tile.width) * 3 + 3) & ~3ULL;
    const std::uint64_t imageBytes = rowBytes * static_cast<std::uint64_t>(tile.height);
    const std::uint64_t fileBytes = kFileHeaderBytes + kInfoHeaderBytes + imageBytes;
    // Every size field of the format is 32 bits wide.
    if (fileBytes > std::numeric_limits<std::uint32_t>::max()) {
        throw Error("A tile of " + std::to_string(tile.width) + " x " +
                    std::to_string(tile.height) + " pixels is too large for a BMP file");
    }

    std::uint8_t header[kFileHeaderBytes + kInfoHeaderBytes] = {};
    header[0] = 'B';
    header[1] = 'M';
    putUint32(header + 2, static_cast<std::uint32_t>(fileBytes));
    putUint32(header + 10, kFileHeaderBytes + kInfoHeaderBytes);  // offset of the pixels
    std::uint8_t* info = header + kFileHeaderBytes;
    putUint32(info, kInfoHeaderBytes);
    putUint32(info + 4, static_cast<std::uint32_t>(tile.width));
    putUint32(info + 8, static_cast<std::uint32_t>(tile.height));  // positive: bottom-up
    putUint16(info + 12, 1);                                       // planes
    putUint16(info + 14, 24);                                      // bits per pixel
    putUint32(info + 16, 0);                                       // BI_RGB
    putUint32(info + 20, static_cast<std::uint32_t>(imageBytes));
    // Resolution, colours used and colours important stay 0.
    out.write(header, sizeof header);

    // The padding bytes are zeroed here once; the loop below writes only the first pixelBytes of
    // the buffer.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes), 0);
    const std::size_t pixelBytes = static_cast<std::size_t>(tile.width) * 3;
    // The last row goes first, to match the positive height in the header. A height of 0 leaves a
    // file of headers alone.
    for (int y = tile.height - 1; y >= 0; --y) {
        const std::uint8_t* src = tile.row(y);
        std::uint8_t* dst = row.data();
        // Swaps the first and third byte of each pixel: 10, 20, 30 goes out as 30, 20, 10.
        for (std::size_t i = 0; i < pixelBytes; i += 3) {
            dst[i] = src[i + 2];
            dst[i + 1] = src[i + 1];
            dst[i + 2] = src[i];
        }
        out.write(row.data(), row.size());
    }
}

}  // namespace tessellor::platform
