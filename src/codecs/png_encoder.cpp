#include "png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/error.h"

namespace tessellor::codecs {

namespace {

constexpr int kDeflateLevel = 7;
constexpr std::size_t kMaxIdatBytes = 65535;
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kFilterSub = 1;

void putUint32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

// Length, type, data and the CRC over type and data.
void writeChunk(OutputFile& out, const char type[4], const std::uint8_t* data, std::size_t size) {
    std::uint8_t header[8];
    putUint32(header, static_cast<std::uint32_t>(size));
    std::memcpy(header + 4, type, 4);
    uLong crc = crc32(0, header + 4, 4);
    if (size > 0) {
        crc = crc32(crc, data, static_cast<uInt>(size));
    }
    std::uint8_t trailer[4];
    putUint32(trailer, static_cast<std::uint32_t>(crc));
    out.write(header, sizeof header);
    out.write(data, size);
    out.write(trailer, sizeof trailer);
}

[[noreturn]] void throwZlibError(int code, const z_stream& stream) {
    throw Error(std::string("PNG compression failed: ") +
                (stream.msg != nullptr ? stream.msg : zError(code)));
}

class Deflater {
public:
    Deflater() {
        const int result = deflateInit(&m_stream, kDeflateLevel);
        if (result != Z_OK) {
            throwZlibError(result, m_stream);
        }
    }
    ~Deflater() { deflateEnd(&m_stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    z_stream& stream() { return m_stream; }

private:
    z_stream m_stream{};
};

// Feeds the filtered rows to deflate and cuts its output into IDAT chunks.
class IdatWriter {
public:
    explicit IdatWriter(OutputFile& out) : m_out(out), m_chunk(new std::uint8_t[kMaxIdatBytes]) {
        resetOutput();
    }

    void add(const std::uint8_t* data, std::size_t size, int flush) {
        z_stream& zs = m_deflater.stream();
        zs.next_in = const_cast<Bytef*>(data);  // zlib only reads the input
        zs.avail_in = static_cast<uInt>(size);
        for (;;) {
            const int result = deflate(&zs, flush);
            if (result == Z_STREAM_ERROR) {
                throwZlibError(result, zs);
            }
            if (zs.avail_out == 0) {
                writeChunk(m_out, "IDAT", m_chunk.get(), kMaxIdatBytes);
                resetOutput();
                continue;
            }
            if (flush == Z_FINISH ? result == Z_STREAM_END : zs.avail_in == 0) {
                break;
            }
        }
    }

    void finish() {
        add(nullptr, 0, Z_FINISH);
        const std::size_t pending = kMaxIdatBytes - m_deflater.stream().avail_out;
        if (pending > 0) {
            writeChunk(m_out, "IDAT", m_chunk.get(), pending);
        }
    }

private:
    void resetOutput() {
        m_deflater.stream().next_out = m_chunk.get();
        m_deflater.stream().avail_out = static_cast<uInt>(kMaxIdatBytes);
    }

    OutputFile& m_out;
    Deflater m_deflater;
    std::unique_ptr<std::uint8_t[]> m_chunk;
};

class PngRowEncoder : public RowEncoder {
public:
    PngRowEncoder(int width, int height, OutputFile& out)
        : m_out(out),
          m_height(height),
          m_rowBytes(static_cast<std::size_t>(std::max(width, 0)) * 3) {
        if (width <= 0 || height <= 0) {
            throw Error("A PNG image cannot be " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels");
        }
        out.write(kSignature, sizeof kSignature);

        std::uint8_t ihdr[13];
        putUint32(ihdr, static_cast<std::uint32_t>(width));
        putUint32(ihdr + 4, static_cast<std::uint32_t>(height));
        ihdr[8] = 8;   // bits per sample
        ihdr[9] = 2;   // truecolour
        ihdr[10] = 0;  // deflate
        ihdr[11] = 0;  // adaptive filtering
        ihdr[12] = 0;  // no interlace
        writeChunk(out, "IHDR", ihdr, sizeof ihdr);

        m_filtered.resize(1 + m_rowBytes);
        m_filtered[0] = kFilterSub;
        m_idat.emplace(out);
    }

    void add(RasterView rows) override {
        // Rows longer than zlib's 32-bit input count are fed in pieces.
        constexpr std::size_t kMaxFeed = std::size_t{1} << 30;
        if (rows.height > m_height - m_rowsAdded) {
            throw Error("A PNG image of " + std::to_string(m_height) + " rows was given more");
        }
        m_rowsAdded += rows.height;
        for (int y = 0; y < rows.height; ++y) {
            const std::uint8_t* src = rows.row(y);
            std::uint8_t* dst = m_filtered.data() + 1;
            const std::size_t first = m_rowBytes < 3 ? m_rowBytes : 3;
            for (std::size_t i = 0; i < first; ++i) {
                dst[i] = src[i];
            }
            for (std::size_t i = 3; i < m_rowBytes; ++i) {
                dst[i] = static_cast<std::uint8_t>(src[i] - src[i - 3]);
            }
            for (std::size_t offset = 0; offset < m_filtered.size(); offset += kMaxFeed) {
                const std::size_t piece = std::min(kMaxFeed, m_filtered.size() - offset);
                m_idat->add(m_filtered.data() + offset, piece, Z_NO_FLUSH);
            }
        }
    }

    void finish() override {
        if (m_rowsAdded != m_height) {
            throw Error("A PNG image of " + std::to_string(m_height) + " rows was given " +
                        std::to_string(m_rowsAdded));
        }
        m_idat->finish();
        writeChunk(m_out, "IEND", nullptr, 0);
    }

private:
    OutputFile& m_out;
    int m_height;
    int m_rowsAdded = 0;
    std::size_t m_rowBytes;
    std::vector<std::uint8_t> m_filtered;
    std::optional<IdatWriter> m_idat;
};

}  // namespace

PixelFormat pngTileFormat(PixelFormat /*source*/) {
    return PixelFormat::rgb8();
}

std::unique_ptr<RowEncoder> startPng(const PictureSpec& spec, OutputFile& out,
                                     const EncoderOptions& /*options: lossless*/) {
    return std::make_unique<PngRowEncoder>(spec.width, spec.height, out);
}

void encodePng(RasterView tile, OutputFile& out) {
    encodeWhole(*startPng({tile.width, tile.height, tile.format}, out), tile);
}

}  // namespace tessellor::codecs
