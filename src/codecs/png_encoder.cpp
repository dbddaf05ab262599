/*
 * Writes a PNG file row by row, so the picture need not be held whole in compressed form.
 * Constructing the encoder writes the signature, the header and the optional profile and
 * resolution chunks; each added row is then filtered and deflated into IDAT chunks, and finishing
 * ends the stream and closes the file's chunk list. All the IDAT chunks carry one zlib stream, so
 * rows must come from top to bottom and finishing must come last.
 */
#include "png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tessellor::codecs {

namespace {

constexpr int kDeflateLevel = 7;
// The size of the output buffer, and so of each IDAT chunk but possibly the last.
constexpr std::size_t kMaxIdatBytes = 65535;
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kFilterSub = 1;

// Most significant byte first, as PNG stores its integers, whatever the machine's order: 258
// becomes 0, 0, 1, 2.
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
    // zlib's crc32 returns its starting value for a null buffer, which would lose the CRC of the
    // type. IEND comes here with null and 0.
    if (size > 0) {
        crc = crc32(crc, data, static_cast<uInt>(size));
    }
    std::uint8_t trailer[4];
    putUint32(trailer, static_cast<std::uint32_t>(crc));
    out.write(header, sizeof header);
    out.write(data, size);
    out.write(trailer, sizeof trailer);
}

// zlib sets msg only for some errors; otherwise the general text for the code is used.
[[noreturn]] void throwZlibError(int code, const z_stream& stream) {
    throw base::Error(std::string("PNG compression failed: ") +
                      (stream.msg != nullptr ? stream.msg : zError(code)));
}

// Owns the deflate state. It cannot be copied, because zlib's state points back to its z_stream.
// If the constructor throws, the destructor does not run, so deflateEnd sees only a stream that
// was set up.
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
    // Zeroed because deflateInit reads the allocator fields; null ones select zlib's own
    // allocator.
    z_stream m_stream{};
};

// Feeds the filtered rows to deflate and cuts its output into IDAT chunks.
class IdatWriter {
public:
    explicit IdatWriter(OutputFile& out) : m_out(out), m_chunk(new std::uint8_t[kMaxIdatBytes]) {
        resetOutput();
    }

    // Returns once deflate has taken all the input or, with Z_FINISH, has ended the stream, so the
    // data need only last for the call. Deflate may hold output back, so a call can write no chunk
    // at all.
    void add(const std::uint8_t* data, std::size_t size, int flush) {
        z_stream& zs = m_deflater.stream();
        zs.next_in = const_cast<Bytef*>(data);  // zlib only reads the input
        zs.avail_in = static_cast<uInt>(size);
        for (;;) {
            const int result = deflate(&zs, flush);
            // Z_BUF_ERROR is let through: it only says that nothing could be done, as when the
            // input ran out just as the buffer filled. The test below then ends the loop.
            if (result == Z_STREAM_ERROR) {
                throwZlibError(result, zs);
            }
            // A full buffer may hide more waiting output, so it is written and deflate is called
            // again before the loop may end.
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
        // Zero when the stream ended exactly as the buffer filled: add has then written that chunk
        // already, and no empty IDAT follows.
        if (pending > 0) {
            writeChunk(m_out, "IDAT", m_chunk.get(), pending);
        }
    }

private:
    // The buffer is reused, so its contents must be written out before this call.
    void resetOutput() {
        m_deflater.stream().next_out = m_chunk.get();
        m_deflater.stream().avail_out = static_cast<uInt>(kMaxIdatBytes);
    }

    OutputFile& m_out;
    Deflater m_deflater;
    std::unique_ptr<std::uint8_t[]> m_chunk;
};

// The Sub filter: each byte less the byte of the pixel before. The pixel size is fixed per
// instance so that the loop has no test in it.
template <std::size_t kBytes>
void filterSub(const std::uint8_t* src, std::uint8_t* dst, std::size_t size) {
    // The first pixel has none before it, so it is stored unchanged.
    const std::size_t first = std::min(size, kBytes);
    for (std::size_t i = 0; i < first; ++i) {
        dst[i] = src[i];
    }
    // Differences wrap modulo 256, which the reader undoes by adding with the same wrap. The RGB
    // pixels 10 20 30 and 12 19 30 become 10 20 30 and 2 255 0.
    for (std::size_t i = kBytes; i < size; ++i) {
        dst[i] = static_cast<std::uint8_t>(src[i] - src[i - kBytes]);
    }
}

using SubFilter = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t);

// One to four channels of one or two bytes make pixels of 1, 2, 3, 4, 6 or 8 bytes, so the default
// stands for 8. This relies on the encoder's constructor having checked the format first.
SubFilter subFilterFor(std::size_t pixelBytes) {
    switch (pixelBytes) {
        case 1:
            return filterSub<1>;
        case 2:
            return filterSub<2>;
        case 3:
            return filterSub<3>;
        case 4:
            return filterSub<4>;
        case 6:
            return filterSub<6>;
        default:
            return filterSub<8>;
    }
}

std::uint8_t colourTypeOf(PixelFormat format) {
    switch (format.channels) {
        case 1:
            return 0;  // grey
        case 2:
            return 4;  // grey and alpha
        case 3:
            return 2;  // truecolour
        default:
            return 6;  // truecolour and alpha
    }
}

// iCCP: a profile name, its NUL, compression method 0 and the profile deflated.
void writeProfile(OutputFile& out, const std::vector<std::uint8_t>& profile) {
    static constexpr char kName[] = "ICC Profile";
    // sizeof counts the NUL, so this is 11 letters, the NUL and the method byte: 13 bytes.
    constexpr std::size_t kHeader = sizeof kName + 1;  // the name's NUL and the method
    // The worst case for this size, so compress2 cannot run out of room. It goes in as the space
    // available and comes back as the bytes used, to which the data is then cut.
    uLongf packed = compressBound(static_cast<uLong>(profile.size()));
    std::vector<std::uint8_t> data(kHeader + packed);
    std::memcpy(data.data(), kName, sizeof kName);
    data[sizeof kName] = 0;
    const int result = compress2(data.data() + kHeader, &packed, profile.data(),
                                 static_cast<uLong>(profile.size()), Z_BEST_COMPRESSION);
    if (result != Z_OK) {
        throw base::Error(std::string("PNG compression failed: ") + zError(result));
    }
    data.resize(kHeader + packed);
    // PNG limits a chunk's length to 31 bits; this also keeps the cast to 32 bits in writeChunk
    // exact.
    if (data.size() > 0x7FFFFFFF) {
        throw base::Error("The colour profile is too large for a PNG file");
    }
    writeChunk(out, "iCCP", data.data(), data.size());
}

// pHYs in pixels per metre, rounded; a side that rounds to nothing or beyond the format's
// range leaves the chunk out.
void writeResolution(OutputFile& out, const Resolution& resolution) {
    const double x = std::round(perMetreFromPerInch(resolution.x));
    const double y = std::round(perMetreFromPerInch(resolution.y));
    // Written as a negated whole so that a NaN, which fails every comparison, also leaves the
    // chunk out. The test must precede the casts, which are undefined for values out of range.
    if (!(x >= 1 && y >= 1 && x <= 0x7FFFFFFF && y <= 0x7FFFFFFF)) {
        return;
    }
    std::uint8_t data[9];
    putUint32(data, static_cast<std::uint32_t>(x));
    putUint32(data + 4, static_cast<std::uint32_t>(y));
    data[8] = 1;  // the metre
    writeChunk(out, "pHYs", data, sizeof data);
}

// Keeps a reference to the output, which must outlive the encoder; the spec and its metadata are
// used only during construction.
class PngRowEncoder : public RowEncoder {
public:
    PngRowEncoder(const PictureSpec& spec, OutputFile& out)
        : m_out(out), m_height(spec.height), m_format(spec.format) {
        const int width = spec.width;
        // Both checks come before the first write, so a refused picture leaves the output
        // untouched.
        if (width <= 0 || spec.height <= 0) {
            throw base::Error("A PNG image cannot be " + std::to_string(width) + " x " +
                              std::to_string(spec.height) + " pixels");
        }
        if (m_format.channels < 1 || m_format.channels > 4 ||
            (m_format.bits != 8 && m_format.bits != 16)) {
            throw base::Error("A PNG image cannot hold pixels of " +
                              std::to_string(m_format.channels) + " channels of " +
                              std::to_string(m_format.bits) + " bits");
        }
        m_rowBytes = static_cast<std::size_t>(width) * m_format.bytesPerPixel();
        m_filter = subFilterFor(m_format.bytesPerPixel());
        out.write(kSignature, sizeof kSignature);

        std::uint8_t ihdr[13];
        putUint32(ihdr, static_cast<std::uint32_t>(width));
        putUint32(ihdr + 4, static_cast<std::uint32_t>(spec.height));
        ihdr[8] = static_cast<std::uint8_t>(m_format.bits);
        ihdr[9] = colourTypeOf(m_format);
        ihdr[10] = 0;  // deflate
        ihdr[11] = 0;  // adaptive filtering
        ihdr[12] = 0;  // no interlace
        writeChunk(out, "IHDR", ihdr, sizeof ihdr);
        // These chunks must stand before the first IDAT, which cannot be written until rows are
        // added.
        if (spec.metadata != nullptr) {
            if (!spec.metadata->iccProfile.empty()) {
                writeProfile(out, spec.metadata->iccProfile);
            }
            if (spec.metadata->resolution) {
                writeResolution(out, *spec.metadata->resolution);
            }
        }

        // One byte for the filter type, then the row. The type is set once, as filtering writes
        // only from the second byte on.
        m_filtered.resize(1 + m_rowBytes);
        m_filtered[0] = kFilterSub;
        // Left empty when no swap is needed, which is how add tells the two cases apart.
        if (m_format.bits == 16 && std::endian::native == std::endian::little) {
            m_bigEndian.resize(m_rowBytes);
        }
        // Built in place, since its deflate state can be neither copied nor moved.
        m_idat.emplace(out);
    }

    // Takes any number of rows at a time, each read as m_rowBytes bytes in the format given at
    // construction.
    void add(RasterView rows) override {
        // Rows longer than zlib's 32-bit input count are fed in pieces.
        constexpr std::size_t kMaxFeed = std::size_t{1} << 30;
        // Compared with the rows still missing, so the running count cannot overflow. With 8 of 10
        // rows added, a batch of 3 is refused before any of it is written.
        if (rows.height > m_height - m_rowsAdded) {
            throw base::Error("A PNG image of " + std::to_string(m_height) +
                              " rows was given more");
        }
        m_rowsAdded += rows.height;
        for (int y = 0; y < rows.height; ++y) {
            const std::uint8_t* src = rows.row(y);
            if (!m_bigEndian.empty()) {
                // The file's 16-bit samples are big-endian.
                for (std::size_t i = 0; i < m_rowBytes; i += 2) {
                    m_bigEndian[i] = src[i + 1];
                    m_bigEndian[i + 1] = src[i];
                }
                src = m_bigEndian.data();
            }
            m_filter(src, m_filtered.data() + 1, m_rowBytes);
            for (std::size_t offset = 0; offset < m_filtered.size(); offset += kMaxFeed) {
                const std::size_t piece = std::min(kMaxFeed, m_filtered.size() - offset);
                m_idat->add(m_filtered.data() + offset, piece, Z_NO_FLUSH);
            }
        }
    }

    // The row count is checked first, so a picture with missing rows gets no IEND.
    void finish() override {
        if (m_rowsAdded != m_height) {
            throw base::Error("A PNG image of " + std::to_string(m_height) + " rows was given " +
                              std::to_string(m_rowsAdded));
        }
        m_idat->finish();
        writeChunk(m_out, "IEND", nullptr, 0);
    }

private:
    OutputFile& m_out;
    int m_height;
    PixelFormat m_format;
    int m_rowsAdded = 0;
    // Bytes of one row without its filter byte.
    std::size_t m_rowBytes = 0;
    SubFilter m_filter = nullptr;
    std::vector<std::uint8_t> m_bigEndian;  // a 16-bit row in the file's byte order
    std::vector<std::uint8_t> m_filtered;
    std::optional<IdatWriter> m_idat;
};

}  // namespace

// The signature and header chunks are written during this call, before any row is added.
std::unique_ptr<RowEncoder> startPng(const PictureSpec& spec, OutputFile& out,
                                     const EncoderOptions& /*options: lossless*/) {
    return std::make_unique<PngRowEncoder>(spec, out);
}

void encodePng(RasterView tile, OutputFile& out) {
    // The temporary encoder lives to the end of the statement, so it outlasts the call that uses
    // it.
    encodeWhole(*startPng({tile.width, tile.height, tile.format}, out), tile);
}

}  // namespace tessellor::codecs
