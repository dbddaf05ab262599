#include "codecs/png_decoder.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "codecs/decode_support.h"
#include "codecs/exif.h"
#include "codecs/library_boundary.h"

namespace tessellor::codecs {

namespace {

struct PngErrorContext {
    std::jmp_buf jump;
    char message[256];
};

[[noreturn]] void onError(png_structp png, png_const_charp text) {
    auto* context = static_cast<PngErrorContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, sizeof context->message, "%s", text);
    std::longjmp(context->jump, 1);
}

void readFromInput(png_structp png, png_bytep data, std::size_t length) {
    auto* input = static_cast<PictureInput*>(png_get_io_ptr(png));
    if (input->read(data, length) != length) {
        png_error(png, "the data ends early");
    }
}

// Deflate gives at most 1032 bytes for each byte of its data.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

using base::be32;

// Chunks kept for their metadata are read whole, so a larger one is passed over; a profile
// inflating past the second limit is dropped. Real ones are a few KiB to a few hundred.
constexpr std::uint32_t kMaxKeptChunkBytes = 4u << 20;
constexpr std::size_t kMaxProfileBytes = 4u << 20;

// The profile of an iCCP chunk's data: a name of 1 to 79 bytes, a NUL, method 0 (deflate) and
// the zlib stream. Empty when the data is damaged in any way.
std::vector<std::uint8_t> inflateProfile(std::span<const std::uint8_t> data) {
    const std::size_t nameEnd =
        static_cast<std::size_t>(std::find(data.begin(), data.end(), 0) - data.begin());
    if (nameEnd == 0 || nameEnd > 79 || nameEnd + 2 > data.size() || data[nameEnd + 1] != 0) {
        return {};
    }
    const std::span<const std::uint8_t> stream = data.subspan(nameEnd + 2);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        return {};
    }
    zs.next_in = const_cast<Bytef*>(stream.data());  // zlib only reads the input
    zs.avail_in = static_cast<uInt>(stream.size());
    std::vector<std::uint8_t> profile;
    int result = Z_OK;
    while (result == Z_OK) {
        const std::size_t done = profile.size();
        if (done == kMaxProfileBytes) {
            break;
        }
        profile.resize(std::min(kMaxProfileBytes, std::max<std::size_t>(done * 2, 4096)));
        zs.next_out = profile.data() + done;
        zs.avail_out = static_cast<uInt>(profile.size() - done);
        // Z_BUF_ERROR here: the data ends before the stream does.
        result = inflate(&zs, Z_NO_FLUSH);
        profile.resize(profile.size() - zs.avail_out);
    }
    inflateEnd(&zs);
    if (result != Z_STREAM_END || profile.empty()) {
        return {};
    }
    return profile;
}

// What the chunks before the image data say besides the pixels. Only what lies within the file
// and has a good CRC counts, and only the first of each kind, as libpng would have it; anything
// damaged is left out rather than failing the picture.
PictureMetadata readMetadataChunks(PictureInput& input) {
    PictureMetadata metadata;
    metadata.lossless = true;
    bool seenProfile = false;
    bool seenResolution = false;
    bool seenExif = false;
    ForwardReader in(input, 8);
    std::uint64_t offset = 8;
    std::vector<std::uint8_t> data;
    for (;;) {
        std::uint8_t header[8];
        if (!in.read(header, sizeof header)) {
            break;
        }
        const std::uint32_t length = be32(header);
        const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
        if (length > PNG_UINT_31_MAX || type == "IDAT" || type == "IEND") {
            break;
        }
        const std::uint64_t next = offset + 8 + length + 4;
        const bool wanted = (type == "iCCP" && !seenProfile) ||
                            (type == "pHYs" && !seenResolution) || (type == "eXIf" && !seenExif);
        const bool fits = input.size() == PictureInput::kUnknownSize || next <= input.size();
        if (!wanted || !fits || length > kMaxKeptChunkBytes) {
            if (!in.skip(std::uint64_t{length} + 4)) {
                break;
            }
            offset = next;
            continue;
        }
        data.resize(length);
        std::uint8_t stored[4];
        if (!in.read(data.data(), data.size()) || !in.read(stored, sizeof stored)) {
            break;
        }
        offset = next;
        uLong crc = crc32(0, header + 4, 4);
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
        if (be32(stored) != crc) {
            continue;
        }
        if (type == "iCCP") {
            seenProfile = true;
            metadata.iccProfile = inflateProfile(data);
        } else if (type == "pHYs") {
            seenResolution = true;
            // Unit 1 is the metre; unit 0 states an aspect ratio alone, which is no size.
            if (length == 9 && data[8] == 1 && be32(data.data()) != 0 && be32(&data[4]) != 0) {
                metadata.resolution = Resolution{perInchFromPerMetre(be32(data.data())),
                                                 perInchFromPerMetre(be32(&data[4]))};
            }
        } else {
            seenExif = true;
            metadata.orientation = exifOrientation(data);
        }
    }
    return metadata;
}

// Warnings are benign by libpng's own judgement (bad ancillary chunks, sRGB profile notes).
void onWarning(png_structp, png_const_charp) {}

// Four letters and a NUL each, as libpng wants the list.
constexpr png_byte kSkippedChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0"
    "tIME\0zTXt";

// Owns one read struct over an open input.
class PngReader {
public:
    explicit PngReader(PictureInput input) : m_input(std::move(input)) {
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_context, onError, onWarning);
        if (m_png != nullptr) {
            m_info = png_create_info_struct(m_png);
        }
        if (m_png == nullptr || m_info == nullptr) {
            png_destroy_read_struct(m_png != nullptr ? &m_png : nullptr, nullptr, nullptr);
            throw pictureError(name(), "out of memory");
        }
    }
    ~PngReader() { png_destroy_read_struct(&m_png, &m_info, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }
    const std::filesystem::path& name() const { return m_input.name(); }

    // Runs libpng calls; png_error comes back here by longjmp and is thrown from this frame, so
    // the calls may hold no object with a destructor.
    template <typename Calls>
    void call(Calls calls) {
        if (!runGuarded(m_context.jump, calls)) {
            throw pictureError(name(), m_context.message);
        }
    }

    // Reads the chunks before the image data and checks the declared size.
    void readHeader() {
        call([this] {
            // Our own limit below replaces libpng's fixed one.
            png_set_user_limits(m_png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
            png_set_read_fn(m_png, &m_input, readFromInput);
            // Only tRNS of the ancillary chunks matters to libpng here (readMetadata reads the
            // others kept); skipping the rest also spares a damaged length from making libpng
            // allocate and clear a buffer of that size.
            png_set_keep_unknown_chunks(m_png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
            png_set_keep_unknown_chunks(m_png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                                        sizeof kSkippedChunks / 5);
            png_read_info(m_png, m_info);
        });
        checkPictureSize(name(), png_get_image_width(m_png, m_info),
                         png_get_image_height(m_png, m_info),
                         static_cast<std::uint64_t>(png_get_image_width(m_png, m_info)) * 4);
    }

    // Bytes in the IDAT chunks, counted from their headers without reading their data. Right
    // after readHeader, libpng has just read the first IDAT's header. Only the bytes the input
    // really holds count; kUnknownSize when the input's size is unknown.
    std::uint64_t imageDataBytes() {
        if (m_input.size() == PictureInput::kUnknownSize || m_input.position() < 8) {
            return PictureInput::kUnknownSize;
        }
        const std::uint64_t resume = m_input.position();
        std::uint64_t total = 0;
        for (std::uint64_t chunk = resume - 8;;) {
            std::uint8_t header[8];
            if (!m_input.seek(chunk) || m_input.read(header, 8) != 8 ||
                std::memcmp(header + 4, "IDAT", 4) != 0) {
                break;
            }
            const std::uint64_t data = chunk + 8;
            total += std::min<std::uint64_t>(be32(header), m_input.size() - data);
            chunk = data + be32(header) + 4;
        }
        m_input.seek(resume);
        return total;
    }

    // After readHeader: the metadata of the chunks it has passed, the input left where it was.
    PictureMetadata readMetadata() {
        const std::uint64_t resume = m_input.position();
        PictureMetadata metadata = readMetadataChunks(m_input);
        if (!m_input.seek(resume)) {
            throw pictureError(name(), "the file cannot be read");
        }
        return metadata;
    }

    // After readHeader, which has seen IHDR first and reached an IDAT: walks every chunk from
    // the signature to IEND, reading its data for the CRC without inflating it. An ancillary
    // chunk with a bad CRC passes, as libpng drops it with a warning.
    void checkWhole() {
        ForwardReader in(m_input, 8);
        for (;;) {
            std::uint8_t header[8];
            if (!in.read(header, sizeof header)) {
                throw pictureError(name(), kCutShort);
            }
            const std::uint32_t length = be32(header);
            const auto letter = [](std::uint8_t c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            };
            if (length > PNG_UINT_31_MAX || !std::all_of(header + 4, header + 8, letter)) {
                throw pictureError(name(), "damaged PNG chunk header");
            }
            const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
            uLong crc = crc32(0, header + 4, 4);
            for (std::uint32_t left = length; left > 0;) {
                const std::span<const std::uint8_t> ready = in.available();
                if (ready.empty()) {
                    throw pictureError(name(), kCutShort);
                }
                const auto part = static_cast<uInt>(std::min<std::uint64_t>(left, ready.size()));
                crc = crc32(crc, ready.data(), part);
                in.take(part);
                left -= part;
            }
            std::uint8_t stored[4];
            if (!in.read(stored, sizeof stored)) {
                throw pictureError(name(), kCutShort);
            }
            const bool critical = (header[4] & 0x20) == 0;
            if (critical && be32(stored) != crc) {
                throw pictureError(name(),
                                   "damaged PNG chunk (" + std::string(type) + "): bad CRC");
            }
            if (type == "IEND") {
                return;
            }
        }
    }

private:
    PictureInput m_input;
    PngErrorContext m_context{};
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// The rows of a picture read whole, in its own format.
class HeldRows : public PictureRows {
public:
    HeldRows(int width, int height, PixelFormat format, PictureMetadata metadata)
        : m_width(width), m_height(height), m_format(format), m_metadata(std::move(metadata)) {
        if (format == PixelFormat::rgb8()) {
            // A raster, so that a 24-bit reader can take it without a copy.
            m_raster = Raster::unfilled(width, height);
            m_stride = m_raster.stride();
        } else {
            m_stride = static_cast<std::size_t>(width) * format.bytesPerPixel();
            m_bytes.reset(new std::uint8_t[m_stride * static_cast<std::size_t>(height)]);
        }
    }

    std::uint8_t* row(int y) {
        return m_bytes ? m_bytes.get() + m_stride * static_cast<std::size_t>(y) : m_raster.row(y);
    }
    std::size_t stride() const { return m_stride; }

    int width() const override { return m_width; }
    int height() const override { return m_height; }
    PixelFormat format() const override { return m_format; }
    const PictureMetadata& metadata() const override { return m_metadata; }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        const std::size_t rowBytes = static_cast<std::size_t>(m_width) * m_format.bytesPerPixel();
        for (int y = 0; y < count; ++y) {
            std::memcpy(first + stride * static_cast<std::size_t>(y), row(m_next + y), rowBytes);
        }
        m_next += count;
    }

    std::optional<Raster> releaseWhole() override {
        if (m_bytes || m_next != 0) {
            return std::nullopt;
        }
        m_next = m_height;
        return std::move(m_raster);
    }

private:
    int m_width;
    int m_height;
    PixelFormat m_format;
    PictureMetadata m_metadata;
    Raster m_raster;
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::size_t m_stride = 0;
    int m_next = 0;
};

// Decodes rows as they are asked for, in the kind the file stores: grey stays grey, 16 bits
// stay 16 bits, a palette becomes RGB, and tRNS becomes an alpha channel. An interlaced picture
// comes in passes over all its rows, so it can only be read whole, once its data is shown able
// to fill it.
class PngRows : public PictureRows {
public:
    explicit PngRows(PictureInput input) : m_reader(std::move(input)) {
        m_reader.readHeader();
        m_metadata = m_reader.readMetadata();
        png_structp png = m_reader.png();
        png_infop info = m_reader.info();
        m_rawBytes = interlacedBytes();

        int passes = 1;
        m_reader.call([&] {
            const int colorType = png_get_color_type(png, info);
            const int bitDepth = png_get_bit_depth(png, info);
            if (colorType == PNG_COLOR_TYPE_PALETTE) {
                png_set_palette_to_rgb(png);
            }
            if ((colorType & PNG_COLOR_MASK_COLOR) == 0 && bitDepth < 8) {
                png_set_expand_gray_1_2_4_to_8(png);
            }
            if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) {
                png_set_tRNS_to_alpha(png);
            }
            // The file's samples are big-endian; rows hold them in the machine's order.
            if (bitDepth == 16 && std::endian::native == std::endian::little) {
                png_set_swap(png);
            }
            passes = png_set_interlace_handling(png);
            png_read_update_info(png, info);
        });

        m_width = static_cast<int>(png_get_image_width(png, info));
        m_height = static_cast<int>(png_get_image_height(png, info));
        const int channels = png_get_channels(png, info);
        const int bits = png_get_bit_depth(png, info);
        if ((bits != 8 && bits != 16) || channels < 1 || channels > 4) {
            throw pictureError(m_reader.name(), "unexpected decoder output");
        }
        m_format = {channels, bits};
        m_passes = passes;
    }

    bool interlaced() const { return m_passes > 1; }

    // The whole picture, every pass of it read; each pass writes its own pixels.
    std::unique_ptr<PictureRows> readWhole() {
        const std::uint64_t data = m_reader.imageDataBytes();
        std::uint64_t most = 0;
        if (data != PictureInput::kUnknownSize &&
            !__builtin_mul_overflow(data, kMaxDeflateRatio, &most) && most < m_rawBytes) {
            throw pictureError(m_reader.name(),
                               "its data cannot fill the " + std::to_string(m_width) + " x " +
                                   std::to_string(m_height) + " pixels it declares");
        }
        const auto pixels =
            static_cast<std::uint64_t>(m_width) * static_cast<std::uint64_t>(m_height);
        const std::size_t bytes = m_format.bytesPerPixel();
        checkPictureSize(m_reader.name(), m_width, m_height, bytes > 3 ? pixels * (bytes - 3) : 0);
        auto whole = std::make_unique<HeldRows>(m_width, m_height, m_format, m_metadata);
        for (int pass = 0; pass < m_passes; ++pass) {
            readRows(whole->row(0), whole->stride(), m_height);
        }
        return whole;
    }

    int width() const override { return m_width; }
    int height() const override { return m_height; }
    PixelFormat format() const override { return m_format; }
    const PictureMetadata& metadata() const override { return m_metadata; }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        readRows(first, stride, count);
    }

private:
    // The bytes the interlaced passes inflate to, filter bytes included, as stored.
    std::uint64_t interlacedBytes() const {
        png_structp png = m_reader.png();
        png_infop info = m_reader.info();
        const std::uint64_t width = png_get_image_width(png, info);
        const std::uint64_t height = png_get_image_height(png, info);
        const std::uint64_t bits =
            static_cast<std::uint64_t>(png_get_bit_depth(png, info)) * png_get_channels(png, info);
        std::uint64_t total = 0;
        for (int pass = 0; pass < 7; ++pass) {
            const std::uint64_t columns = PNG_PASS_COLS(width, pass);
            const std::uint64_t rows = PNG_PASS_ROWS(height, pass);
            if (columns != 0) {
                total += rows * (1 + (columns * bits + 7) / 8);
            }
        }
        return total;
    }

    // The next `count` rows of the current pass into rows from `first`. libpng fills in only the
    // pixels of each pass, so the rows can be the output's own.
    void readRows(std::uint8_t* first, std::size_t stride, int count) {
        png_structp png = m_reader.png();
        for (int y = 0; y < count; ++y) {
            png_bytep row = first + static_cast<std::size_t>(y) * stride;
            m_reader.call([&] { png_read_row(png, row, nullptr); });
        }
    }

    PngReader m_reader;
    PictureMetadata m_metadata;
    int m_width = 0;
    int m_height = 0;
    PixelFormat m_format;
    int m_passes = 1;
    std::uint64_t m_rawBytes = 0;
};

}  // namespace

std::unique_ptr<PictureRows> openPngRows(PictureInput input) {
    auto rows = std::make_unique<PngRows>(std::move(input));
    if (rows->interlaced()) {
        return rows->readWhole();
    }
    return rows;
}

PictureSize readPngSize(PictureInput input) {
    PngReader reader(std::move(input));
    reader.readHeader();
    const int orientation = reader.readMetadata().orientation;
    reader.checkWhole();
    return {static_cast<int>(png_get_image_width(reader.png(), reader.info())),
            static_cast<int>(png_get_image_height(reader.png(), reader.info())), orientation};
}

}  // namespace tessellor::codecs
