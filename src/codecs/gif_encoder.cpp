#include "gif_encoder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "codecs/octree_quantizer.h"

namespace tessellor::codecs {

namespace {

constexpr int kMaxDimension = 65535;
constexpr int kMaxColours = 256;
constexpr int kMaxCodeBits = 12;
constexpr int kMaxCode = (1 << kMaxCodeBits) - 1;

std::uint32_t packed(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// The distinct colours of a tile while there are at most 256 of them, in order of first
// appearance, with the index of each.
class ExactColours {
public:
    // False once the tile turns out to have more than 256 colours.
    bool collect(RasterView tile) {
        for (int y = 0; y < tile.height; ++y) {
            const std::uint8_t* p = tile.row(y);
            std::uint32_t previous = 0xFFFFFFFF;
            for (int x = 0; x < tile.width; ++x, p += 3) {
                const std::uint32_t colour = packed(p);
                if (colour == previous) {
                    continue;
                }
                previous = colour;
                std::size_t slot = find(colour);
                if (m_keys[slot] == kEmpty) {
                    if (m_palette.size() == kMaxColours) {
                        return false;
                    }
                    m_keys[slot] = colour;
                    m_indices[slot] = static_cast<std::uint8_t>(m_palette.size());
                    m_palette.push_back({p[0], p[1], p[2]});
                }
            }
        }
        return true;
    }

    void mapRow(const std::uint8_t* rgb, int width, std::uint8_t* indices) const {
        std::uint32_t previous = 0xFFFFFFFF;
        std::uint8_t index = 0;
        for (int x = 0; x < width; ++x, rgb += 3) {
            const std::uint32_t colour = packed(rgb);
            if (colour != previous) {
                previous = colour;
                index = m_indices[find(colour)];
            }
            indices[x] = index;
        }
    }

    const std::vector<Rgb>& palette() const { return m_palette; }

private:
    static constexpr std::size_t kSlots = 1024;  // keeps the table at most a quarter full
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

    std::size_t find(std::uint32_t colour) const {
        std::size_t slot = (colour * 2654435761u) >> 22;
        while (m_keys[slot] != kEmpty && m_keys[slot] != colour) {
            slot = (slot + 1) & (kSlots - 1);
        }
        return slot;
    }

    std::vector<std::uint32_t> m_keys = std::vector<std::uint32_t>(kSlots, kEmpty);
    std::vector<std::uint8_t> m_indices = std::vector<std::uint8_t>(kSlots, 0);
    std::vector<Rgb> m_palette;
};

// Variable-width LZW as GIF wants it: clear code first, codes grow to 12 bits, a clear code
// whenever the table fills up, packed least significant bit first into sub-blocks of 255 bytes.
class LzwEncoder {
public:
    LzwEncoder(OutputFile& out, int minCodeSize)
        : m_out(out),
          m_minCodeSize(minCodeSize),
          m_clearCode(1 << minCodeSize),
          m_codeBits(minCodeSize + 1),
          m_table(kTableSize) {
        m_out.put(static_cast<std::uint8_t>(minCodeSize));
        restart();
    }

    void add(const std::uint8_t* indices, std::size_t count) {
        std::size_t i = 0;
        if (m_prefix < 0 && count > 0) {
            m_prefix = indices[i++];
        }
        for (; i < count; ++i) {
            const std::uint8_t next = indices[i];
            const std::uint32_t key = (static_cast<std::uint32_t>(m_prefix) << 8) | next;
            std::size_t slot = ((key * 2654435761u) >> 19) & (kTableSize - 1);
            for (;;) {
                const Entry& entry = m_table[slot];
                if (entry.key == key + 1) {
                    m_prefix = entry.code;
                    break;
                }
                if (entry.key == 0) {
                    emit(m_prefix);
                    m_table[slot] = {key + 1, static_cast<std::uint16_t>(m_nextCode)};
                    grow();
                    m_prefix = next;
                    break;
                }
                slot = (slot + 1) & (kTableSize - 1);
            }
        }
    }

    void finish() {
        if (m_prefix >= 0) {
            emit(m_prefix);
            // The decoder adds one more entry for that last code before it reads the end code,
            // and widens its codes if that entry reaches the next power of two.
            if (m_nextCode == (1 << m_codeBits) && m_codeBits < kMaxCodeBits) {
                ++m_codeBits;
            }
        }
        emit(m_clearCode + 1);
        if (m_bitCount > 0) {
            pushByte(static_cast<std::uint8_t>(m_bits));
        }
        flushBlock();
        m_out.put(0);  // block terminator
    }

private:
    struct Entry {
        std::uint32_t key = 0;  // (prefix << 8 | byte) + 1, so that 0 marks a free slot
        std::uint16_t code = 0;
    };
    static constexpr std::size_t kTableSize = 8192;  // twice the number of codes

    void restart() {
        emit(m_clearCode);
        std::fill(m_table.begin(), m_table.end(), Entry{});
        m_codeBits = m_minCodeSize + 1;
        m_nextCode = m_clearCode + 2;
    }

    // A code was just given to a new string.
    void grow() {
        const int assigned = m_nextCode++;
        if (assigned == kMaxCode) {
            restart();
        } else if (assigned == (1 << m_codeBits)) {
            ++m_codeBits;
        }
    }

    void emit(int code) {
        m_bits |= static_cast<std::uint64_t>(code) << m_bitCount;
        m_bitCount += m_codeBits;
        while (m_bitCount >= 8) {
            pushByte(static_cast<std::uint8_t>(m_bits));
            m_bits >>= 8;
            m_bitCount -= 8;
        }
    }

    void pushByte(std::uint8_t byte) {
        m_block[1 + m_blockUsed++] = byte;
        if (m_blockUsed == 255) {
            flushBlock();
        }
    }

    void flushBlock() {
        if (m_blockUsed > 0) {
            m_block[0] = static_cast<std::uint8_t>(m_blockUsed);
            m_out.write(m_block, 1 + m_blockUsed);
            m_blockUsed = 0;
        }
    }

    OutputFile& m_out;
    const int m_minCodeSize;
    const int m_clearCode;
    int m_codeBits;
    int m_nextCode = 0;
    int m_prefix = -1;  // code of the string matched so far
    std::vector<Entry> m_table;
    std::uint64_t m_bits = 0;
    int m_bitCount = 0;
    std::uint8_t m_block[256] = {};
    std::size_t m_blockUsed = 0;
};

void putUint16(OutputFile& out, int value) {
    out.put(static_cast<std::uint8_t>(value));
    out.put(static_cast<std::uint8_t>(value >> 8));
}

// A pixel of an RGBA row with alpha below this is written clear, any other opaque.
constexpr std::uint8_t kOpaqueFrom = 128;

// How a tile's pixels become palette indices.
struct Indexing {
    const ExactColours* exact = nullptr;  // the tile's own colours, or null: dithered
    std::vector<Rgb> palette;
    bool alpha = false;   // the rows are RGBA
    int clearIndex = -1;  // the index of clear pixels, after the palette; -1 when none is
};

// Splits an RGBA row into its colours and which pixels are clear; returns whether any is.
bool splitRgba(const std::uint8_t* rgba, int width, std::uint8_t* rgb, std::uint8_t* clear) {
    bool any = false;
    for (int x = 0; x < width; ++x, rgba += 4, rgb += 3) {
        rgb[0] = rgba[0];
        rgb[1] = rgba[1];
        rgb[2] = rgba[2];
        clear[x] = rgba[3] < kOpaqueFrom ? 1 : 0;
        any = any || clear[x] != 0;
    }
    return any;
}

// The colours that a tile's palette is made from, counted as its rows come. Clear pixels of
// RGBA rows are left out of it, as they are given an index of their own; their colour is
// never seen.
class TileColours {
public:
    explicit TileColours(bool alpha)
        : m_alpha(alpha), m_quantizer(alpha ? kMaxColours - 1 : kMaxColours) {}

    void add(RasterView rows) {
        if (!m_alpha) {
            count(rows);
            return;
        }
        m_line.resize(static_cast<std::size_t>(rows.width) * 3);
        for (int y = 0; y < rows.height; ++y) {
            const std::uint8_t* p = rows.row(y);
            std::uint8_t* out = m_line.data();
            for (int x = 0; x < rows.width; ++x, p += 4) {
                if (p[3] < kOpaqueFrom) {
                    m_anyClear = true;
                    continue;
                }
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
                out += 3;
            }
            const auto opaque = static_cast<int>((out - m_line.data()) / 3);
            if (opaque > 0) {
                count({m_line.data(), opaque, 1, m_line.size()});
            }
        }
    }

    // Valid while this lives.
    Indexing indexing() const {
        // The clear index takes one of the 256 places.
        const std::size_t places = m_anyClear ? kMaxColours - 1 : kMaxColours;
        Indexing indexing;
        indexing.alpha = m_alpha;
        if (m_isExact && m_exact.palette().size() <= places) {
            indexing.exact = &m_exact;
            indexing.palette = m_exact.palette();
        } else {
            indexing.palette = m_quantizer.palette();
        }
        if (m_anyClear) {
            indexing.clearIndex = static_cast<int>(indexing.palette.size());
        }
        return indexing;
    }

private:
    void count(RasterView rgb) {
        if (m_isExact) {
            m_isExact = m_exact.collect(rgb);
        }
        m_quantizer.add(rgb);
    }

    bool m_alpha;
    ExactColours m_exact;
    bool m_isExact = true;
    OctreeQuantizer m_quantizer;
    bool m_anyClear = false;
    std::vector<std::uint8_t> m_line;  // an RGBA row's opaque pixels
};

// Writes a GIF of `width` x `height` pixels as `indexing` says; `rowAt(y)` gives row y, asked
// for from the top.
template <typename RowAt>
void writeGif(int width, int height, const Indexing& indexing, RowAt rowAt, OutputFile& out) {
    const std::vector<Rgb>& palette = indexing.palette;
    const std::size_t entries = palette.size() + (indexing.clearIndex >= 0 ? 1 : 0);
    int tableBits = 1;
    while ((std::size_t{1} << tableBits) < entries) {
        ++tableBits;
    }
    const int minCodeSize = std::max(2, tableBits);

    out.write("GIF89a", 6);
    putUint16(out, width);
    putUint16(out, height);
    // Global colour table present, 8 bits per primary in the source, unsorted, its size.
    out.put(static_cast<std::uint8_t>(0x80 | (7 << 4) | (tableBits - 1)));
    out.put(0);  // background colour index
    out.put(0);  // no aspect ratio given
    for (int i = 0; i < (1 << tableBits); ++i) {
        const Rgb c = i < static_cast<int>(palette.size()) ? palette[i] : Rgb{};
        out.put(c.r);
        out.put(c.g);
        out.put(c.b);
    }

    if (indexing.clearIndex >= 0) {
        // Graphic control extension: no disposal, no delay, a transparent colour.
        const std::uint8_t control[] = {
            0x21, 0xF9, 4, 0x01, 0, 0, static_cast<std::uint8_t>(indexing.clearIndex), 0};
        out.write(control, sizeof control);
    }

    out.put(0x2C);  // image descriptor
    putUint16(out, 0);
    putUint16(out, 0);
    putUint16(out, width);
    putUint16(out, height);
    out.put(0);  // no local colour table, not interlaced

    LzwEncoder lzw(out, minCodeSize);
    const auto w = static_cast<std::size_t>(width);
    std::vector<std::uint8_t> indices(w);
    std::vector<std::uint8_t> rgb(indexing.alpha ? w * 3 : 0);
    std::vector<std::uint8_t> clear(indexing.alpha ? w : 0);
    std::optional<FloydSteinbergDitherer> ditherer;
    if (indexing.exact == nullptr) {
        ditherer.emplace(palette, width);
    }
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rowAt(y);
        bool anyClear = false;
        if (indexing.alpha) {
            anyClear = splitRgba(row, width, rgb.data(), clear.data());
            row = rgb.data();
        }
        if (indexing.exact != nullptr) {
            indexing.exact->mapRow(row, width, indices.data());
        } else if (anyClear) {
            ditherer->mapRow(row, indices.data(), clear.data());
        } else {
            ditherer->mapRow(row, indices.data());
        }
        if (anyClear) {
            for (std::size_t x = 0; x < w; ++x) {
                if (clear[x] != 0) {
                    indices[x] = static_cast<std::uint8_t>(indexing.clearIndex);
                }
            }
        }
        lzw.add(indices.data(), indices.size());
    }
    lzw.finish();
    out.put(0x3B);  // trailer
}

void writeGif(RasterView tile, OutputFile& out) {
    if (tile.format.alpha()) {
        TileColours colours(true);
        colours.add(tile);
        writeGif(
            tile.width, tile.height, colours.indexing(), [&](int y) { return tile.row(y); }, out);
        return;
    }
    ExactColours exact;
    Indexing indexing;
    if (exact.collect(tile)) {
        indexing.exact = &exact;
        indexing.palette = exact.palette();
    } else {
        indexing.palette = octreePalette(tile, kMaxColours);
    }
    writeGif(
        tile.width, tile.height, indexing, [&](int y) { return tile.row(y); }, out);
}

// The palette comes from every pixel of the picture, so nothing is written before the last row.
// A picture handed over whole is encoded in place. One handed over in pieces is counted for its
// palette as it comes and kept, until the end, in a file without a name beside the one being
// written (in memory when that one is), so the memory held does not grow with the tile.
class GifRowEncoder : public RowEncoder {
public:
    GifRowEncoder(const PictureSpec& spec, OutputFile& out)
        : m_out(out),
          m_width(spec.width),
          m_height(spec.height),
          m_format(spec.format),
          m_colours(spec.format.alpha()) {
        if (m_width < 0 || m_height < 0 || m_width > kMaxDimension || m_height > kMaxDimension) {
            throw base::Error(
                "A tile of " + std::to_string(m_width) + " x " + std::to_string(m_height) +
                " pixels is too large for a GIF file (at most 65,535 pixels each way)");
        }
        if (m_format != PixelFormat::rgb8() && m_format != PixelFormat::rgba8()) {
            throw base::Error("A GIF image is written from 8-bit RGB or RGBA pixels");
        }
        m_rowBytes = static_cast<std::size_t>(m_width) * m_format.bytesPerPixel();
    }

    void add(RasterView rows) override {
        rows.format = m_format;
        if (m_rowsAdded == 0 && rows.height == m_height) {
            writeGif(rows, m_out);
            m_rowsAdded = m_height;
            m_written = true;
            return;
        }
        if (rows.height > m_height - m_rowsAdded) {
            throw base::Error("A GIF image of " + std::to_string(m_height) +
                              " rows was given more");
        }
        if (rows.height <= 0) {
            return;
        }
        m_colours.add(rows);
        keep(rows);
        m_rowsAdded += rows.height;
    }

    void finish() override {
        if (m_rowsAdded != m_height) {
            throw base::Error("A GIF image of " + std::to_string(m_height) + " rows was given " +
                              std::to_string(m_rowsAdded));
        }
        if (m_written) {
            return;
        }
        m_written = true;
        if (m_rowsAdded == 0) {
            writeGif(RasterView{nullptr, m_width, 0, 0, m_format}, m_out);
            return;
        }
        const Indexing indexing = m_colours.indexing();
        if (!m_kept) {
            writeGif(
                m_width, m_height, indexing,
                [&](int y) { return m_gathered.data() + m_rowBytes * static_cast<std::size_t>(y); },
                m_out);
            return;
        }
        m_kept->flush();
        const int chunkRows = static_cast<int>(std::max<std::size_t>(1, kReadBytes / m_rowBytes));
        std::vector<std::uint8_t> chunk(m_rowBytes * static_cast<std::size_t>(chunkRows));
        int chunkTop = -chunkRows;
        const auto rowAt = [&](int y) {
            if (y >= chunkTop + chunkRows) {
                chunkTop = y;
                const int count = std::min(chunkRows, m_height - y);
                readKept(chunk.data(), static_cast<std::uint64_t>(y) * m_rowBytes,
                         m_rowBytes * static_cast<std::size_t>(count));
            }
            return chunk.data() + static_cast<std::size_t>(y - chunkTop) * m_rowBytes;
        };
        writeGif(m_width, m_height, indexing, rowAt, m_out);
    }

private:
    static constexpr std::size_t kReadBytes = 256 * 1024;

    void keep(RasterView rows) {
        if (m_out.isInMemory()) {
            if (m_gathered.empty()) {
                m_gathered.resize(m_rowBytes * static_cast<std::size_t>(m_height));
            }
            for (int y = 0; y < rows.height; ++y) {
                std::memcpy(
                    m_gathered.data() + m_rowBytes * static_cast<std::size_t>(m_rowsAdded + y),
                    rows.row(y), m_rowBytes);
            }
            return;
        }
        if (!m_kept) {
            m_kept.emplace(
                OutputFile::createUnnamed(folderOf(m_out.path()), m_out.path(), kReadBytes));
        }
        for (int y = 0; y < rows.height; ++y) {
            m_kept->write(rows.row(y), m_rowBytes);
        }
    }

    void readKept(std::uint8_t* into, std::uint64_t offset, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::pread(m_kept->descriptor(), into, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                throw base::Error("Cannot read back the pixels kept for \"" + m_out.path() +
                                  "\". " + std::strerror(n == 0 ? EIO : errno));
            }
            into += n;
            offset += static_cast<std::uint64_t>(n);
            size -= static_cast<std::size_t>(n);
        }
    }

    OutputFile& m_out;
    int m_width;
    int m_height;
    PixelFormat m_format;
    std::size_t m_rowBytes = 0;
    int m_rowsAdded = 0;
    bool m_written = false;
    TileColours m_colours;
    std::vector<std::uint8_t> m_gathered;  // the rows, when the file is written in memory
    std::optional<OutputFile> m_kept;      // the rows, beside a file on disk
};

}  // namespace

std::unique_ptr<RowEncoder> startGif(const PictureSpec& spec, OutputFile& out,
                                     const EncoderOptions& /*options: lossless*/) {
    return std::make_unique<GifRowEncoder>(spec, out);
}

void encodeGif(RasterView tile, OutputFile& out) {
    encodeWhole(*startGif({tile.width, tile.height, tile.format}, out), tile);
}

}  // namespace tessellor::codecs
