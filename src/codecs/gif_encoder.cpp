#include "gif_encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/error.h"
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

void writeGif(RasterView tile, OutputFile& out) {
    ExactColours exact;
    const bool isExact = exact.collect(tile);
    const std::vector<Rgb> palette = isExact ? exact.palette() : octreePalette(tile, kMaxColours);

    int tableBits = 1;
    while ((std::size_t{1} << tableBits) < palette.size()) {
        ++tableBits;
    }
    const int minCodeSize = std::max(2, tableBits);

    out.write("GIF89a", 6);
    putUint16(out, tile.width);
    putUint16(out, tile.height);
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

    out.put(0x2C);  // image descriptor
    putUint16(out, 0);
    putUint16(out, 0);
    putUint16(out, tile.width);
    putUint16(out, tile.height);
    out.put(0);  // no local colour table, not interlaced

    LzwEncoder lzw(out, minCodeSize);
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(tile.width));
    if (isExact) {
        for (int y = 0; y < tile.height; ++y) {
            exact.mapRow(tile.row(y), tile.width, indices.data());
            lzw.add(indices.data(), indices.size());
        }
    } else {
        FloydSteinbergDitherer ditherer(palette, tile.width);
        for (int y = 0; y < tile.height; ++y) {
            ditherer.mapRow(tile.row(y), indices.data());
            lzw.add(indices.data(), indices.size());
        }
    }
    lzw.finish();
    out.put(0x3B);  // trailer
}

// The palette comes from every pixel of the picture, so nothing is written before the last row.
// A picture handed over whole is encoded in place; one handed over in pieces is gathered first.
class GifRowEncoder : public RowEncoder {
public:
    GifRowEncoder(int width, int height, OutputFile& out)
        : m_out(out), m_width(width), m_height(height) {
        if (width < 0 || height < 0 || width > kMaxDimension || height > kMaxDimension) {
            throw Error("A tile of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels is too large for a GIF file (at most 65,535 pixels each way)");
        }
    }

    void add(RasterView rows) override {
        if (m_rowsAdded == 0 && rows.height == m_height) {
            writeGif(rows, m_out);
            m_rowsAdded = m_height;
            m_written = true;
            return;
        }
        if (rows.height > m_height - m_rowsAdded) {
            throw Error("A GIF image of " + std::to_string(m_height) + " rows was given more");
        }
        if (m_gathered.empty() && rows.height > 0) {
            m_gathered = Raster(m_width, m_height);
        }
        for (int y = 0; y < rows.height; ++y) {
            std::memcpy(m_gathered.row(m_rowsAdded + y), rows.row(y),
                        static_cast<std::size_t>(m_width) * 3);
        }
        m_rowsAdded += rows.height;
    }

    void finish() override {
        if (m_rowsAdded != m_height) {
            throw Error("A GIF image of " + std::to_string(m_height) + " rows was given " +
                        std::to_string(m_rowsAdded));
        }
        if (!m_written) {
            writeGif(m_gathered.empty() ? RasterView{nullptr, m_width, 0, 0} : m_gathered.view(),
                     m_out);
            m_written = true;
        }
    }

private:
    OutputFile& m_out;
    int m_width;
    int m_height;
    int m_rowsAdded = 0;
    bool m_written = false;
    Raster m_gathered;
};

}  // namespace

std::unique_ptr<RowEncoder> startGif(int width, int height, OutputFile& out) {
    return std::make_unique<GifRowEncoder>(width, height, out);
}

void encodeGif(RasterView tile, OutputFile& out) {
    encodeWhole(*startGif(tile.width, tile.height, out), tile);
}

}  // namespace tessellor::codecs
