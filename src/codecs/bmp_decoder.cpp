/*
 * Decodes BMP files into rows of RGB or RGBA bytes, handed out from the top of the picture down.
 * Opening a bitmap reads its headers through a buffered reader into one checked layout record,
 * which the later steps rely on for sizes, offsets, palette and masks. Uncompressed pixels are
 * then fetched from the file in chunks as rows are asked for, while run-length data is parsed
 * whole at opening and painted row by row. Each row reader owns the open file and keeps a running
 * row counter, so a picture is read through once, in order. Malformed or truncated input ends in
 * an exception.
 */
#include "codecs/bmp_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "codecs/decode_support.h"
#include "codecs/picture_metadata.h"

namespace tessellor::codecs {

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiJpeg = 4;
constexpr std::uint32_t kBiPng = 5;
constexpr std::uint32_t kBiAlphaBitfields = 6;

constexpr std::uint64_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kV3HeaderSize = 56;  // the first with an alpha mask
constexpr std::uint32_t kMaxHeaderSize = 124;

using base::le16;
using base::le32;

// Buffered reads that never go past the end of the data: running out is an error.
class Input {
public:
    // readLayout() compares the end of the pixel data with size(), so a source of unknown size is
    // refused here. The source is held by reference and must outlive this object.
    explicit Input(PictureInput& source) : m_source(source) {
        if (source.size() == PictureInput::kUnknownSize) {
            throw pictureError(source.name(), "the file cannot be read");
        }
    }

    std::uint64_t size() const { return m_source.size(); }

    // Moves to an absolute file offset. The buffer is dropped because it holds bytes read ahead
    // from the old place, which the next read would otherwise hand out.
    void seek(std::uint64_t offset) {
        if (!m_source.seek(offset)) {
            endsEarly();
        }
        m_begin = m_end = 0;
    }

    // Empties the buffer and refills it as often as needed, so `count` may exceed the buffer size.
    // A short read from the source is no error; only one that yields nothing is. When it throws,
    // `out` may be partly written.
    void read(void* out, std::size_t count) {
        auto* bytes = static_cast<std::uint8_t*>(out);
        while (count > 0) {
            if (m_begin == m_end) {
                fill();
            }
            const std::size_t part = std::min(count, m_end - m_begin);
            std::memcpy(bytes, m_buffer.data() + m_begin, part);
            m_begin += part;
            bytes += part;
            count -= part;
        }
    }

    std::uint8_t byte() {
        if (m_begin == m_end) {
            fill();
        }
        return m_buffer[m_begin++];
    }

    [[noreturn]] void endsEarly() const {
        throw pictureError(m_source.name(), "the data ends early");
    }

private:
    // Call this only when the buffer is used up, since it overwrites it from the start. It leaves
    // at least one byte or throws, which is why byte() can index without a second check.
    void fill() {
        m_begin = 0;
        m_end = m_source.read(m_buffer.data(), m_buffer.size());
        if (m_end == 0) {
            endsEarly();
        }
    }

    PictureInput& m_source;
    std::vector<std::uint8_t> m_buffer = std::vector<std::uint8_t>(65536);
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
};

// One colour channel of a 16- or 32-bit pixel, scaled to 8 bits.
struct Channel {
    // A zero mask means the channel is absent. `max` is then 0 too, so get() has to return before
    // it divides.
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    // A mask of 0x7C00 gives shift 10 and max 31. The zero test is needed because __builtin_ctz is
    // undefined for 0.
    static Channel of(std::uint32_t mask) {
        Channel channel;
        if (mask != 0) {
            channel.mask = mask;
            channel.shift = __builtin_ctz(mask);
            channel.max = mask >> channel.shift;
        }
        return channel;
    }
    std::uint8_t get(std::uint32_t pixel) const {
        if (mask == 0) {
            return 0;
        }
        // Scales with rounding to the nearest value: 16 out of 31 gives (16 * 255 + 15) / 31 =
        // 132. The product needs 64 bits because a mask may be up to 32 bits wide.
        const std::uint64_t value = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
    }
};

// What the headers say about the pixels, in normalised form: after readLayout() the row order is
// held in `topDown` alone, `height` carries no sign, and `dataOffset` counts from the start of the
// file.
struct Layout {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool topDown = false;
    int bits = 0;
    std::uint32_t compression = kBiRgb;
    Channel red, green, blue, alpha;
    std::array<std::array<std::uint8_t, 3>, 256> palette{};  // RGB; missing entries are black
    std::optional<Resolution> resolution;
    std::uint64_t dataOffset = 0;
    std::uint64_t rowBytes = 0;
    std::uint64_t lastRowBytes = 0;  // the final row's padding may be missing
};

// Unknown compression values fall to the default and are refused. convertRow() depends on this
// check: its default branch takes any depth it does not list to be 16 or 32 bits.
bool validDepth(std::uint32_t compression, int bits) {
    switch (compression) {
        case kBiRgb:
            return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
        case kBiRle8:
            return bits == 8;
        case kBiRle4:
            return bits == 4;
        case kBiBitfields:
        case kBiAlphaBitfields:
            return bits == 16 || bits == 32;
        default:
            return false;
    }
}

// Reads strictly forward without seeking, so the parts must be consumed in file order: file
// header, bitmap header, separate masks, palette. Positions such as `palettePos` are sums of what
// has been read so far.
Layout readLayout(Input& in, const std::filesystem::path& name) {
    if (in.size() == 0) {
        throw pictureError(name, "the file is empty");
    }
    std::uint8_t fileHeader[kFileHeaderSize];
    in.read(fileHeader, sizeof fileHeader);
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') {
        throw pictureError(name, "not a BMP file");
    }
    const std::uint32_t pixelOffset = le32(fileHeader + 10);

    // Zeroed so that fields beyond the end of a shorter header read as 0. The size field comes
    // first because it decides how much more to read.
    std::uint8_t header[kMaxHeaderSize] = {};
    in.read(header, 4);
    const std::uint32_t headerSize = le32(header);
    // Only these sizes pass, so `headerSize - 4` below can neither wrap around nor run past the
    // 124-byte buffer.
    switch (headerSize) {
        case kCoreHeaderSize:
        case kInfoHeaderSize:
        case 52:  // V2: colour masks
        case kV3HeaderSize:
        case 108:  // V4
        case kMaxHeaderSize:
            break;
        default:
            throw pictureError(
                name, "unsupported bitmap header size (" + std::to_string(headerSize) + ")");
    }
    in.read(header + 4, headerSize - 4);

    Layout layout;
    const bool core = headerSize == kCoreHeaderSize;
    std::uint32_t colorsUsed = 0;
    // The core header has 16-bit unsigned dimensions and no compression, resolution or colour
    // count, so those keep their defaults: uncompressed, bottom-up, no resolution.
    if (core) {
        layout.width = le16(header + 4);
        layout.height = le16(header + 6);
        layout.bits = le16(header + 10);
    } else {
        layout.width = static_cast<std::int32_t>(le32(header + 4));
        layout.height = static_cast<std::int32_t>(le32(header + 8));
        layout.bits = le16(header + 14);
        layout.compression = le32(header + 16);
        colorsUsed = le32(header + 32);
        // Pixels per metre; 0 (the usual value) states none.
        const auto perMetreX = static_cast<std::int32_t>(le32(header + 24));
        const auto perMetreY = static_cast<std::int32_t>(le32(header + 28));
        if (perMetreX > 0 && perMetreY > 0) {
            layout.resolution =
                Resolution{perInchFromPerMetre(perMetreX), perInchFromPerMetre(perMetreY)};
        }
        // A height of -480 means 480 rows with the top one stored first. The field is 64 bits
        // wide, so even the lowest 32-bit value can be negated without overflow.
        if (layout.height < 0) {
            layout.topDown = true;
            layout.height = -layout.height;
        }
    }
    if (layout.compression == kBiJpeg || layout.compression == kBiPng) {
        throw pictureError(name, "bitmaps holding JPEG or PNG data are not supported");
    }
    if (!validDepth(layout.compression, layout.bits)) {
        throw pictureError(name, "unsupported bitmap kind (" + std::to_string(layout.bits) +
                                     " bits, compression " + std::to_string(layout.compression) +
                                     ")");
    }
    const bool rle = layout.compression == kBiRle8 || layout.compression == kBiRle4;
    if (rle && layout.topDown) {
        throw pictureError(name, "a top-down bitmap cannot be run-length encoded");
    }
    // Checked before the dimensions enter any arithmetic; the second call below adds the row size
    // once it is known.
    checkPictureSize(name, layout.width, layout.height);

    // Masks live in the header from V2 on, after a plain info header otherwise.
    std::uint32_t masks[4] = {};
    std::uint64_t maskBytes = 0;
    const bool bitfields =
        layout.compression == kBiBitfields || layout.compression == kBiAlphaBitfields;
    // Loaded whatever the compression is, because the plain 32-bit case below also looks at the
    // alpha mask.
    if (headerSize > kInfoHeaderSize) {
        for (int i = 0; i < 4; ++i) {
            masks[i] = le32(header + 40 + 4 * i);  // the alpha mask reads 0 from a V2 header
        }
    } else if (bitfields) {
        std::uint8_t bytes[16];
        // Three masks, or four with alpha. They push the palette back: after a 40-byte header and
        // three masks it starts at 14 + 40 + 12 = 66.
        maskBytes = layout.compression == kBiAlphaBitfields ? 16 : 12;
        in.read(bytes, maskBytes);
        for (std::uint64_t i = 0; i < maskBytes / 4; ++i) {
            masks[i] = le32(bytes + 4 * i);
        }
    }
    if (bitfields) {
        layout.red = Channel::of(masks[0]);
        layout.green = Channel::of(masks[1]);
        layout.blue = Channel::of(masks[2]);
        layout.alpha = Channel::of(masks[3]);
    } else if (layout.bits == 16) {
        // Without masks, a 16-bit pixel holds five bits per channel, and its top bit is ignored.
        layout.red = Channel::of(0x7C00);
        layout.green = Channel::of(0x03E0);
        layout.blue = Channel::of(0x001F);
    } else if (layout.bits == 32) {
        layout.red = Channel::of(0xFF0000);
        layout.green = Channel::of(0xFF00);
        layout.blue = Channel::of(0xFF);
        // The fourth byte counts as alpha only where a V3+ header says so.
        if (headerSize >= kV3HeaderSize && masks[3] == 0xFF000000u) {
            layout.alpha = Channel::of(masks[3]);
        }
    }

    const std::uint64_t palettePos = kFileHeaderSize + headerSize + maskBytes;
    // This also keeps the unsigned subtraction `pixelOffset - palettePos` below from wrapping
    // around.
    if (pixelOffset != 0 && pixelOffset < palettePos) {
        throw pictureError(name, "the pixel data offset points into the header");
    }
    std::uint64_t paletteBytes = 0;
    if (layout.bits <= 8) {
        const std::uint32_t entrySize = core ? 3 : 4;
        const std::uint32_t full = 1u << layout.bits;
        // The full table is 2 to the power of the depth, 16 entries for 4 bits. It is assumed when
        // the header gives no count, or one too large for the depth.
        std::uint64_t count = (core || colorsUsed == 0 || colorsUsed > full) ? full : colorsUsed;
        if (pixelOffset != 0) {
            // The palette must not reach into the pixels. With a 40-byte header and an offset of
            // 118, there is room for (118 - 54) / 4 = 16 entries, even if the header claims 256.
            count = std::min<std::uint64_t>(count, (pixelOffset - palettePos) / entrySize);
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint8_t entry[4];
            in.read(entry, entrySize);
            // Entries are stored blue, green, red; the fourth byte of the longer form is ignored.
            layout.palette[i] = {entry[2], entry[1], entry[0]};
        }
        paletteBytes = count * entrySize;
    }
    // An offset of 0 is taken as not stated, and the pixels are then expected right behind the
    // palette.
    layout.dataOffset = pixelOffset != 0 ? pixelOffset : palettePos + paletteBytes;

    const std::uint64_t rowBits = static_cast<std::uint64_t>(layout.width) * layout.bits;
    // Rows are padded to whole 32-bit words. Five pixels of 4 bits make 20 bits, so a row takes 4
    // bytes, of which the last row needs only 3.
    layout.rowBytes = (rowBits + 31) / 32 * 4;
    layout.lastRowBytes = (rowBits + 7) / 8;
    checkPictureSize(name, layout.width, layout.height, layout.rowBytes);
    // The pixel data must lie inside the file. Run-length data is as long as its codes: the
    // header's image size gives it when it is set, else the data must at least begin.
    std::uint64_t end = 0;
    // All rows but the last count with padding. Two rows of three 24-bit pixels at offset 54 end
    // at 12 + 9 + 54 = 75. On overflow `end` becomes the largest value, so the comparison below
    // rejects the file.
    if (!rle) {
        if (__builtin_mul_overflow(layout.rowBytes, static_cast<std::uint64_t>(layout.height - 1),
                                   &end) ||
            __builtin_add_overflow(end, layout.lastRowBytes, &end) ||
            __builtin_add_overflow(end, layout.dataOffset, &end)) {
            end = UINT64_MAX;
        }
    } else {
        const std::uint32_t imageBytes = le32(header + 20);
        end = layout.dataOffset + (imageBytes != 0 ? imageBytes : 1);
    }
    if (end > in.size()) {
        throw pictureError(name, kCutShort);
    }
    return layout;
}

// Converts one stored row, to RGBA when `useAlpha`, else to RGB.
void convertRow(const Layout& layout, const std::uint8_t* in, std::uint8_t* out, bool useAlpha) {
    const int width = static_cast<int>(layout.width);
    switch (layout.bits) {
        case 1:
        case 4:
        case 8: {
            const int bits = layout.bits;
            const int perByte = 8 / bits;
            const unsigned mask = (1u << bits) - 1;
            for (int x = 0; x < width; ++x, out += 3) {
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0; at 1 bit, x = 10 reads the second byte shifted by 5.
                const int shift = 8 - bits * (x % perByte + 1);
                // An index is at most 255 and the palette has 256 entries, so indices beyond the
                // stored colours stay in bounds.
                const auto& color = layout.palette[(in[x / perByte] >> shift) & mask];
                std::memcpy(out, color.data(), 3);
            }
            break;
        }
        case 24:
            for (int x = 0; x < width; ++x, in += 3, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            break;
        default: {
            const int step = layout.bits / 8;
            if (useAlpha) {
                for (int x = 0; x < width; ++x, in += step, out += 4) {
                    const std::uint32_t pixel = step == 2 ? le16(in) : le32(in);
                    out[0] = layout.red.get(pixel);
                    out[1] = layout.green.get(pixel);
                    out[2] = layout.blue.get(pixel);
                    out[3] = layout.alpha.get(pixel);
                }
                break;
            }
            for (int x = 0; x < width; ++x, in += step, out += 3) {
                const std::uint32_t pixel = step == 2 ? le16(in) : le32(in);
                out[0] = layout.red.get(pixel);
                out[1] = layout.green.get(pixel);
                out[2] = layout.blue.get(pixel);
            }
            break;
        }
    }
}

// Whether any pixel of a stored 16- or 32-bit row has an alpha value other than zero.
bool anyAlpha(const Layout& layout, const std::uint8_t* in) {
    const int step = layout.bits / 8;
    for (std::int64_t x = 0; x < layout.width; ++x, in += step) {
        // Tests the scaled value, the same one convertRow() would write, so a wide alpha mask
        // whose value rounds down to 0 counts as zero.
        if (layout.alpha.get(step == 2 ? le16(in) : le32(in)) != 0) {
            return true;
        }
    }
    return false;
}

// An open bitmap whose headers have been read and checked.
struct BmpFile {
    // Members are initialised in the order they are declared, and each needs the one before: `in`
    // refers to `source`, and readLayout() reads through `in`. Keep `source`, `in` and `layout` in
    // that order.
    explicit BmpFile(PictureInput input)
        : source(std::move(input)), in(source), layout(readLayout(in, source.name())) {
        metadata.resolution = layout.resolution;
    }
    // A copy's `in` would still refer to the source of the original. Deleting the copy also rules
    // out moving, so the row readers hold the file through a unique_ptr.
    BmpFile(const BmpFile&) = delete;
    BmpFile& operator=(const BmpFile&) = delete;

    int width() const { return static_cast<int>(layout.width); }
    int height() const { return static_cast<int>(layout.height); }

    PictureInput source;
    Input in;
    Layout layout;
    PictureMetadata metadata{.lossless = true};
};

// Stored rows are read by their place in the file as they are asked for, a few of them at a
// time, so a bottom-up bitmap streams as well as a top-down one.
class StoredRows : public PictureRows {
public:
    explicit StoredRows(std::unique_ptr<BmpFile> file) : m_file(std::move(file)) {
        const Layout& layout = m_file->layout;
        // As many rows as fit in the chunk size, but at least one and no more than the picture
        // has. Rows of 3000 bytes give 1048576 / 3000 = 349; a row longer than the chunk size is
        // loaded alone.
        m_chunkRows = static_cast<int>(
            std::clamp<std::uint64_t>(kChunkBytes / layout.rowBytes, 1, layout.height));
        m_chunk.resize(static_cast<std::size_t>(layout.rowBytes) * m_chunkRows);
        // A fourth channel that is zero throughout is padding, whatever the header says.
        m_useAlpha = layout.alpha.mask != 0 && anyAlphaStored();
    }

    int width() const override { return m_file->width(); }
    int height() const override { return m_file->height(); }
    // Settled in the constructor, so the format is known before the first read and stays the same
    // for all rows.
    PixelFormat format() const override {
        return m_useAlpha ? PixelFormat::rgba8() : PixelFormat::rgb8();
    }
    const PictureMetadata& metadata() const override { return m_file->metadata; }

    // Continues where the last call stopped. The counts of all calls together must not exceed
    // height(), and `stride` must hold a full row in format().
    void read(std::uint8_t* first, std::size_t stride, int count) override {
        for (int i = 0; i < count; ++i, ++m_next) {
            const int stored = m_file->layout.topDown ? m_next : height() - 1 - m_next;
            convertRow(m_file->layout, storedRow(stored),
                       first + static_cast<std::size_t>(i) * stride, m_useAlpha);
        }
    }

private:
    static constexpr std::uint64_t kChunkBytes = 1u << 20;

    // Stored row `index` (0 is the first in the file), loaded with its neighbours in the
    // direction the picture is read.
    const std::uint8_t* storedRow(int index) {
        // `m_chunkCount` starts at 0, so the first request without a chunk in memory loads one.
        // The returned pointer is good only until the next load.
        if (index < m_chunkFirst || index >= m_chunkFirst + m_chunkCount) {
            // Reading a bottom-up picture walks backwards through the file, so the chunk ends at
            // `index`. With 349 rows per chunk, a request for row 999 loads 651 to 999, and the
            // next load comes at row 650.
            const int first = m_file->layout.topDown ? index : std::max(0, index - m_chunkRows + 1);
            load(first, std::min(m_chunkRows, height() - first));
        }
        return m_chunk.data() + static_cast<std::size_t>(index - m_chunkFirst) *
                                    static_cast<std::size_t>(m_file->layout.rowBytes);
    }

    // `count` must be from 1 to `m_chunkRows`, which is what `m_chunk` has room for, and the rows
    // must lie within the picture.
    void load(int first, int count) {
        const Layout& layout = m_file->layout;
        // The last row of the file may lack its padding.
        const std::uint64_t bytes =
            layout.rowBytes * static_cast<std::uint64_t>(count - 1) +
            (first + count == height() ? layout.lastRowBytes : layout.rowBytes);
        m_file->in.seek(layout.dataOffset + layout.rowBytes * static_cast<std::uint64_t>(first));
        m_file->in.read(m_chunk.data(), bytes);
        m_chunkFirst = first;
        m_chunkCount = count;
    }

    // Goes through the file from its first row and stops at the first non-zero alpha, so only a
    // picture without any is read to its end. It needs `m_chunk` and `m_chunkRows` set up, and may
    // leave a chunk loaded that storedRow() can use.
    bool anyAlphaStored() {
        for (int first = 0; first < height(); first += m_chunkRows) {
            load(first, std::min(m_chunkRows, height() - first));
            for (int i = 0; i < m_chunkCount; ++i) {
                if (anyAlpha(m_file->layout, storedRow(first + i))) {
                    return true;
                }
            }
        }
        return false;
    }

    std::unique_ptr<BmpFile> m_file;
    bool m_useAlpha = false;
    std::vector<std::uint8_t> m_chunk;
    int m_chunkRows = 1;
    int m_chunkFirst = 0;
    int m_chunkCount = 0;
    int m_next = 0;  // next picture row to hand out
};

// Run-length data, bottom row first, is read whole when the bitmap is opened, keeping only the
// runs it sets: their number follows the size of the data, not of the picture. Pixels that the
// codes skip stay white; pixels past the right edge are dropped.
class RleRows : public PictureRows {
public:
    // Parsing here means that broken codes fail when the bitmap is opened, not halfway through its
    // rows.
    explicit RleRows(std::unique_ptr<BmpFile> file) : m_file(std::move(file)) { parse(); }

    int width() const override { return m_file->width(); }
    int height() const override { return m_file->height(); }
    const PictureMetadata& metadata() const override { return m_file->metadata; }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        const std::size_t rowBytes = static_cast<std::size_t>(width()) * 3;
        for (int i = 0; i < count; ++i, ++m_next) {
            std::uint8_t* out = first + static_cast<std::size_t>(i) * stride;
            std::memset(out, 0xFF, rowBytes);
            // Runs come bottom row first, so the rows read from the top take them from the end.
            const auto stored = static_cast<std::uint32_t>(height() - 1 - m_next);
            // parse() stores runs with rows that never decrease, so the runs of this row are
            // together at the end of the unread part. A row without runs matches nothing and stays
            // white. Runs within a row do not overlap, so painting them in reverse changes
            // nothing.
            while (m_unread > 0 && m_runs[m_unread - 1].row == stored) {
                paint(m_runs[--m_unread], out);
            }
        }
    }

private:
    // Pixels from (x, row), counted from the bottom left. A literal run takes its palette
    // indices from m_literals; a repeated one alternates between two (RLE4) or repeats one.
    struct Run {
        std::uint32_t row;
        std::uint32_t x;
        std::uint32_t length;
        std::uint32_t literal;  // offset in m_literals, or kRepeated
        std::uint8_t even;
        std::uint8_t odd;
    };
    // Marks a run that has no entry in `m_literals` and is painted from `even` and `odd`.
    static constexpr std::uint32_t kRepeated = UINT32_MAX;

    // Walks the codes with a cursor that moves only right and up, apart from the return to x = 0
    // at the end of a line. It stops at the end-of-bitmap code or once y reaches the height, so
    // that code may be absent after a complete last row. Data that runs out earlier throws.
    void parse() {
        Input& in = m_file->in;
        const Layout& layout = m_file->layout;
        const bool rle8 = layout.compression == kBiRle8;
        const std::int64_t width = layout.width;
        std::int64_t x = 0;
        std::int64_t y = 0;
        // The part of a run of `count` pixels from x that lies inside the picture.
        const auto visible = [&](unsigned count) {
            // With a width of 10, a run of 5 from x = 8 is cut to 2 pixels; from x = 10 on nothing
            // is kept.
            return x >= width ? 0u
                              : static_cast<unsigned>(std::min<std::int64_t>(count, width - x));
        };
        in.seek(layout.dataOffset);
        while (y < layout.height) {
            const unsigned count = in.byte();
            const unsigned value = in.byte();
            if (count > 0) {
                if (const unsigned length = visible(count); length > 0) {
                    // In RLE4 the byte holds two indices: a count of 5 with 0x3A paints 3, 10, 3,
                    // 10, 3. In RLE8 both halves are the same index.
                    const auto high = static_cast<std::uint8_t>(rle8 ? value : value >> 4);
                    const auto low = static_cast<std::uint8_t>(rle8 ? value : value & 0x0F);
                    m_runs.push_back({static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x),
                                      length, kRepeated, high, low});
                }
                // Advances by the full count even when the run was cut, so later codes start where
                // the data means them to.
                x += count;
                continue;
            }
            switch (value) {
                case 0:  // end of line
                    x = 0;
                    ++y;
                    break;
                case 1:  // end of bitmap
                    y = layout.height;
                    break;
                case 2:  // move right and up
                    // The first byte moves right, the second up. x is kept across the rows, unlike
                    // at the end of a line.
                    x += in.byte();
                    y += in.byte();
                    break;
                default: {  // a literal run, padded to a whole 16-bit word
                    std::uint8_t bytes[256];
                    // Five RLE4 pixels take 3 bytes and are padded to 4. The largest run, 255 RLE8
                    // pixels, reads 256 bytes, exactly the size of `bytes`. All of them are
                    // consumed even if the run is cut, so that the next code is found.
                    const unsigned size = rle8 ? value : (value + 1) / 2;
                    in.read(bytes, size + size % 2);
                    if (const unsigned length = visible(value); length > 0) {
                        m_runs.push_back({static_cast<std::uint32_t>(y),
                                          static_cast<std::uint32_t>(x), length,
                                          static_cast<std::uint32_t>(m_literals.size()), 0, 0});
                        // Unpacks to one index per byte, high half first for RLE4, so that paint()
                        // can address any pixel directly.
                        for (unsigned k = 0; k < length; ++k) {
                            m_literals.push_back(static_cast<std::uint8_t>(
                                rle8 ? bytes[k]
                                     : (k % 2 == 0 ? bytes[k / 2] >> 4 : bytes[k / 2] & 0x0F)));
                        }
                    }
                    x += value;
                    break;
                }
            }
        }
        m_unread = m_runs.size();
    }

    // parse() has already cut each run at the right edge, so nothing here needs checking against
    // the width.
    void paint(const Run& run, std::uint8_t* row) const {
        const auto& palette = m_file->layout.palette;
        std::uint8_t* out = row + static_cast<std::size_t>(run.x) * 3;
        for (std::uint32_t k = 0; k < run.length; ++k, out += 3) {
            const std::uint8_t index = run.literal == kRepeated ? (k % 2 == 0 ? run.even : run.odd)
                                                                : m_literals[run.literal + k];
            std::memcpy(out, palette[index].data(), 3);
        }
    }

    std::unique_ptr<BmpFile> m_file;
    std::vector<Run> m_runs;
    std::vector<std::uint8_t> m_literals;
    std::size_t m_unread = 0;  // m_runs from here on are painted
    int m_next = 0;
};

}  // namespace

// Headers are checked before a reader is chosen, and every compression other than the two
// run-length kinds that passes has rows of fixed size. Opening may already read pixel data, to
// look for alpha or to parse runs.
std::unique_ptr<PictureRows> openBmpRows(PictureInput input) {
    auto file = std::make_unique<BmpFile>(std::move(input));
    const std::uint32_t compression = file->layout.compression;
    if (compression == kBiRle8 || compression == kBiRle4) {
        return std::make_unique<RleRows>(std::move(file));
    }
    return std::make_unique<StoredRows>(std::move(file));
}

// Reads no pixels, but runs the same header checks as a full open, so a file too short for its
// pixel data throws here as well.
PictureSize readBmpSize(PictureInput input) {
    const BmpFile file(std::move(input));
    return {file.width(), file.height()};
}

}  // namespace tessellor::codecs
