#include "codecs/webp_decoder.h"

#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "codecs/exif.h"
#include "codecs/held_picture.h"
#include "codecs/library_boundary.h"

namespace tessellor::codecs {

namespace {

constexpr std::uint32_t kIccFlag = 0x20;
constexpr std::uint32_t kAlphaFlag = 0x10;
constexpr std::uint32_t kExifFlag = 0x08;
constexpr std::uint32_t kAnimationFlag = 0x02;
// A frame's header fits in this many bytes of its bitstream.
constexpr std::size_t kFrameHeaderBytes = 32;
// The decoder is given the file this much at a time, so that it decodes a few rows per step.
constexpr std::size_t kInputBlock = 32 * 1024;
// The first partition of a lossy frame codes each 16 x 16 macroblock's prediction modes in at
// least a bit and a half (the likeliest choices of its fixed probabilities); a partition with
// fewer than one bit per macroblock cannot describe the frame.
constexpr std::uint64_t kMacroblocksPerByte = 8;

using base::le24;
using base::le32;

struct Span {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool found() const { return offset != 0; }
    std::uint64_t end() const { return offset + size; }
};

// What the chunks of a WebP file say, each chunk seen to lie inside the file.
struct WebpLayout {
    int width = 0;  // the picture: a still image's frame or an animation's canvas
    int height = 0;
    bool animated = false;
    bool alpha = false;
    bool lossless = false;
    // The bytes the frame decodes from: a still image's whole file, or the chunks of an
    // animation's first frame.
    Span image;
    Span bitstream;  // the frame's VP8 or VP8L chunk, header included
    int frameX = 0;  // where the frame lies on the picture
    int frameY = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    Span icc;
    Span exif;
    bool scaled = false;  // width and height are those libwebp scales the frame to
};

std::vector<std::uint8_t> readSpan(PictureInput& input, Span span) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(span.size));
    if (!input.seek(span.offset) || input.read(bytes.data(), bytes.size()) != bytes.size()) {
        throw pictureError(input.name(), kCutShort);
    }
    return bytes;
}

// One RIFF chunk's header and where its data lies.
struct Chunk {
    std::string type;
    Span data;
};

// Reads the chunk header at `at`, the chunk lying before `end`; throws otherwise.
Chunk chunkAt(ForwardReader& in, std::uint64_t at, std::uint64_t end,
              const std::filesystem::path& name) {
    std::uint8_t header[8];
    if (end - at < 8 || !in.read(header, sizeof header)) {
        throw pictureError(name, kCutShort);
    }
    const Chunk chunk{std::string(reinterpret_cast<const char*>(header), 4),
                      {at + 8, le32(header + 4)}};
    // The pad byte after an odd last chunk is often left out; libwebp accepts that.
    if (chunk.data.size > end - chunk.data.offset) {
        throw pictureError(name, kCutShort);
    }
    return chunk;
}

// The offset of the chunk after `chunk`, its pad byte skipped when one is due.
std::uint64_t nextChunk(ForwardReader& in, const Chunk& chunk, std::uint64_t end,
                        const std::filesystem::path& name) {
    std::uint64_t at = chunk.data.end();
    if ((chunk.data.size & 1) != 0 && at < end) {
        if (!in.skip(1)) {
            throw pictureError(name, kCutShort);
        }
        ++at;
    }
    return at;
}

// An animation frame's chunks: an optional ALPH chunk, then its VP8 or VP8L chunk.
Span frameBitstream(PictureInput& input, Span frame) {
    ForwardReader in(input, frame.offset);
    for (std::uint64_t at = frame.offset; at < frame.end();) {
        const Chunk chunk = chunkAt(in, at, frame.end(), input.name());
        if (chunk.type == "VP8 " || chunk.type == "VP8L") {
            return {at, 8 + chunk.data.size};
        }
        if (chunk.type != "ALPH" || !in.skip(chunk.data.size)) {
            break;
        }
        at = nextChunk(in, chunk, frame.end(), input.name());
    }
    throw pictureError(input.name(), "damaged WebP animation");
}

// Reads the frame's own header: its size, which a still image's canvas must match, whether it
// is lossless and whether it has alpha of its own. A lossy frame must hold at least a bit for
// each macroblock in its first partition, before anything is made for its pixels.
void readFrameHeader(PictureInput& input, WebpLayout& layout) {
    const auto damaged = [&](const std::string& why) { return pictureError(input.name(), why); };
    const std::vector<std::uint8_t> bits =
        readSpan(input, {layout.bitstream.offset,
                         std::min<std::uint64_t>(layout.bitstream.size, 8 + kFrameHeaderBytes)});
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bits.data(), bits.size(), &features) != VP8_STATUS_OK) {
        throw damaged("damaged WebP frame header");
    }
    layout.lossless = features.format == 2;
    if (layout.lossless && !layout.animated) {
        layout.alpha = features.has_alpha != 0;  // a lossless bitstream says it alone
    }
    if (layout.frameWidth != 0 &&
        (features.width != layout.frameWidth || features.height != layout.frameHeight)) {
        throw damaged(layout.animated ? "damaged WebP animation"
                                      : "its frame and canvas differ in size");
    }
    layout.frameWidth = features.width;
    layout.frameHeight = features.height;
    if (layout.lossless) {
        return;
    }
    // The frame tag after the chunk header gives the first partition's length.
    const std::uint64_t partition = le24(bits.data() + 8) >> 5;
    const std::uint64_t macroblocks = static_cast<std::uint64_t>((features.width + 15) / 16) *
                                      static_cast<std::uint64_t>((features.height + 15) / 16);
    if (partition * kMacroblocksPerByte < macroblocks) {
        throw damaged("its data cannot fill the " + std::to_string(features.width) + " x " +
                      std::to_string(features.height) + " pixels " +
                      (layout.animated ? "of its first frame" : "it declares"));
    }
}

// Walks the RIFF chunks from the header to the end the header gives, reading none of their data
// but the frame headers.
WebpLayout walkWebp(PictureInput& input) {
    const auto damaged = [&](const std::string& why) { return pictureError(input.name(), why); };
    std::uint8_t header[12];
    if (!input.seek(0) || input.read(header, sizeof header) != sizeof header) {
        throw damaged("not a WebP file");
    }
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WEBP", 4) != 0) {
        throw damaged("not a WebP file");
    }
    const std::uint64_t end = 8 + static_cast<std::uint64_t>(le32(header + 4));
    if (end < 12 + 8) {
        throw damaged("damaged WebP header");
    }
    if (input.size() != PictureInput::kUnknownSize && end > input.size()) {
        throw damaged(kCutShort);
    }

    WebpLayout layout;
    std::uint32_t flags = 0;
    bool extended = false;
    bool alph = false;
    Span firstFrame;
    ForwardReader in(input, 12);
    for (std::uint64_t at = 12; at < end;) {
        const Chunk chunk = chunkAt(in, at, end, input.name());
        const bool first = at == 12;
        std::uint64_t skip = chunk.data.size;
        if (first && chunk.type == "VP8X") {
            std::uint8_t vp8x[10];
            if (chunk.data.size < sizeof vp8x || !in.read(vp8x, sizeof vp8x)) {
                throw damaged("damaged WebP header");
            }
            skip -= sizeof vp8x;
            extended = true;
            flags = vp8x[0];
            layout.width = static_cast<int>(le24(vp8x + 4) + 1);
            layout.height = static_cast<int>(le24(vp8x + 7) + 1);
            layout.animated = (flags & kAnimationFlag) != 0;
        } else if (first && chunk.type != "VP8 " && chunk.type != "VP8L") {
            throw damaged("not a WebP file");
        } else if ((chunk.type == "VP8 " || chunk.type == "VP8L") && !layout.bitstream.found()) {
            layout.bitstream = {at, 8 + chunk.data.size};
        } else if (chunk.type == "ALPH") {
            alph = true;
        } else if (chunk.type == "ICCP" && (flags & kIccFlag) != 0 && !layout.icc.found()) {
            layout.icc = chunk.data;
        } else if (chunk.type == "EXIF" && (flags & kExifFlag) != 0 && !layout.exif.found()) {
            layout.exif = chunk.data;
        } else if (chunk.type == "ANMF") {
            layout.animated = layout.animated || extended;
            if (!firstFrame.found() && chunk.data.size >= 16) {
                // Where the first frame lies on the canvas, and how large it says it is.
                std::uint8_t frame[16];
                if (!in.read(frame, sizeof frame)) {
                    throw damaged(kCutShort);
                }
                skip -= sizeof frame;
                layout.frameX = 2 * static_cast<int>(le24(frame));
                layout.frameY = 2 * static_cast<int>(le24(frame + 3));
                layout.frameWidth = static_cast<int>(le24(frame + 6) + 1);
                layout.frameHeight = static_cast<int>(le24(frame + 9) + 1);
                firstFrame = {chunk.data.offset + 16, chunk.data.size - 16};
            }
        }
        if (!in.skip(skip)) {
            throw damaged(kCutShort);
        }
        at = nextChunk(in, chunk, end, input.name());
    }

    if (layout.animated) {
        if (!extended || !firstFrame.found() || layout.frameWidth > layout.width - layout.frameX ||
            layout.frameHeight > layout.height - layout.frameY) {
            throw damaged("damaged WebP animation");
        }
        // An animation is drawn on a canvas that starts transparent, as its flags say.
        layout.alpha = (flags & kAlphaFlag) != 0;
        layout.image = firstFrame;
        layout.bitstream = frameBitstream(input, firstFrame);
        readFrameHeader(input, layout);
        layout.lossless = false;
        return layout;
    }
    if (!layout.bitstream.found()) {
        throw damaged("it holds no picture");
    }
    layout.alpha = (flags & kAlphaFlag) != 0 || alph;
    layout.image = {0, end};
    layout.frameWidth = layout.width;
    layout.frameHeight = layout.height;
    readFrameHeader(input, layout);
    layout.width = layout.frameWidth;
    layout.height = layout.frameHeight;
    return layout;
}

int orientationOf(PictureInput& input, const WebpLayout& layout) {
    if (!layout.exif.found()) {
        return 1;
    }
    const std::vector<std::uint8_t> exif = readSpan(input, layout.exif);
    // Some writers keep the "Exif\0\0" that starts a JPEG's APP1.
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) {
        return jpegExifOrientation(exif);
    }
    return exifOrientation(exif);
}

struct IncrementalDecoderDeleter {
    void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};

// The picture's rows as they are asked for. libwebp decodes a lossy frame incrementally, fed a
// block of the file at a time, into a window as large as the frame of which only the rows
// decoded and not yet read take memory; an animation's canvas around its first frame is made
// row by row, transparent, and never held. The other frames are never decoded.
class WebpRows : public PictureRows {
public:
    WebpRows(PictureInput input, const WebpLayout& layout, PixelFormat format,
             PictureMetadata metadata)
        : m_input(std::move(input)),
          m_layout(layout),
          m_format(format),
          m_metadata(std::move(metadata)),
          m_window(layout.frameWidth, layout.frameHeight, format.bytesPerPixel()) {
        if (!WebPInitDecoderConfig(&m_config)) {
            throw pictureError(name(), "the WebP library does not match");
        }
        m_config.options.use_threads = 0;
        if (layout.scaled) {
            m_config.options.use_scaling = 1;
            m_config.options.scaled_width = layout.width;
            m_config.options.scaled_height = layout.height;
        }
        WebPDecBuffer& output = m_config.output;
        output.colorspace = format.alpha() ? MODE_RGBA : MODE_RGB;
        output.is_external_memory = 1;
        output.u.RGBA.rgba = m_window.row(0);
        output.u.RGBA.stride = static_cast<int>(m_window.stride());
        output.u.RGBA.size = m_window.bytes();
        if (!layout.lossless) {
            m_decoder.reset(WebPIDecode(nullptr, 0, &m_config));
            if (!m_decoder) {
                throwOutOfMemory();
            }
        }
    }

    int width() const override { return m_layout.width; }
    int height() const override { return m_layout.height; }
    PixelFormat format() const override { return m_format; }
    const PictureMetadata& metadata() const override { return m_metadata; }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        const std::size_t pixel = m_format.bytesPerPixel();
        const std::size_t rowBytes = static_cast<std::size_t>(width()) * pixel;
        const std::size_t left = static_cast<std::size_t>(m_layout.frameX) * pixel;
        const std::size_t frameBytes = m_window.stride();
        for (int i = 0; i < count; ++i, ++m_row) {
            std::uint8_t* out = first + stride * static_cast<std::size_t>(i);
            const int frameRow = m_row - m_layout.frameY;
            if (frameRow < 0 || frameRow >= m_layout.frameHeight) {
                std::memset(out, 0, rowBytes);
                continue;
            }
            decodeUpTo(frameRow + 1);
            std::memset(out, 0, left);
            std::memcpy(out + left, m_window.row(frameRow), frameBytes);
            std::memset(out + left + frameBytes, 0, rowBytes - left - frameBytes);
        }
        m_window.releaseAbove(std::min(m_row - m_layout.frameY, m_layout.frameHeight));
    }

private:
    const std::filesystem::path& name() const { return m_input.name(); }

    // Feeds the decoder until `rows` rows of the frame are final. The bytes read stay with us
    // (libwebp reads them in place); a lossless frame needs them from its start anyway.
    void decodeUpTo(int rows) {
        if (m_decoded < rows && !m_decoder) {
            decodeWhole();
        }
        while (m_decoded < rows) {
            const std::uint64_t end = m_layout.image.end();
            const std::uint64_t next = m_layout.image.offset + m_data.size();
            if (next >= end) {
                throw pictureError(name(), kCutShort);
            }
            const auto block =
                static_cast<std::size_t>(std::min<std::uint64_t>(kInputBlock, end - next));
            if (m_data.empty()) {
                m_data.reserve(static_cast<std::size_t>(m_layout.image.size));
            }
            m_data.resize(m_data.size() + block);
            if (!m_input.seek(next) ||
                m_input.read(m_data.data() + m_data.size() - block, block) != block) {
                throw pictureError(name(), kCutShort);
            }
            const VP8StatusCode status = WebPIUpdate(m_decoder.get(), m_data.data(), m_data.size());
            if (status == VP8_STATUS_OUT_OF_MEMORY) {
                throwOutOfMemory();
            }
            if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) {
                throw pictureError(name(), "damaged WebP data");
            }
            int lastRow = 0;
            if (WebPIDecGetRGB(m_decoder.get(), &lastRow, nullptr, nullptr, nullptr) != nullptr) {
                m_decoded = lastRow;
            }
            if (status == VP8_STATUS_OK && m_decoded < m_layout.frameHeight) {
                throw pictureError(name(), "damaged WebP data");
            }
        }
    }

    // libwebp decodes a lossless frame into ARGB words kept whole, however it is fed: it is
    // decoded in one go, so that those words and the file's bytes go before the rows are read.
    void decodeWhole() {
        std::vector<std::uint8_t> data(static_cast<std::size_t>(m_layout.image.size));
        if (!m_input.seek(m_layout.image.offset) ||
            m_input.read(data.data(), data.size()) != data.size()) {
            throw pictureError(name(), kCutShort);
        }
        const VP8StatusCode status = WebPDecode(data.data(), data.size(), &m_config);
        if (status == VP8_STATUS_OUT_OF_MEMORY) {
            throwOutOfMemory();
        }
        if (status == VP8_STATUS_NOT_ENOUGH_DATA) {
            throw pictureError(name(), kCutShort);
        }
        if (status != VP8_STATUS_OK) {
            throw pictureError(name(), "damaged WebP data");
        }
        m_decoded = m_layout.frameHeight;
    }

    PictureInput m_input;
    WebpLayout m_layout;
    PixelFormat m_format;
    PictureMetadata m_metadata;
    RowWindow m_window;
    WebPDecoderConfig m_config;
    std::vector<std::uint8_t> m_data;  // the frame's bytes read so far
    std::unique_ptr<WebPIDecoder, IncrementalDecoderDeleter> m_decoder;  // after what it reads
    int m_decoded = 0;  // rows of the frame that are final
    int m_row = 0;      // the next row of the picture to hand out
};

}  // namespace

std::unique_ptr<PictureRows> openWebpRows(PictureInput input) {
    return openReducedWebpRows(std::move(input), 0);
}

std::unique_ptr<PictureRows> openReducedWebpRows(PictureInput input, int coverSide) {
    WebpLayout layout = walkWebp(input);
    PictureMetadata metadata;
    metadata.orientation = orientationOf(input, layout);
    metadata.lossless = layout.lossless;
    if (layout.icc.found()) {
        metadata.iccProfile = readSpan(input, layout.icc);
    }
    const PixelFormat format = layout.alpha ? PixelFormat::rgba8() : PixelFormat::rgb8();
    checkPictureSize(input.name(), layout.width, layout.height,
                     extraPixelBytes(layout.width, layout.height, format));
    // The frame's rows are reserved whole; a lossless frame is decoded into ARGB words first,
    // which libwebp keeps whole too. Pages of both are only taken as rows are decoded.
    checkPictureSize(input.name(), layout.frameWidth, layout.frameHeight,
                     saturatedSum({extraPixelBytes(layout.frameWidth, layout.frameHeight, format),
                                   saturatedBytes(layout.frameWidth, layout.frameHeight,
                                                  layout.lossless ? 4 : 0)}));
    const int longSide = std::max(layout.width, layout.height);
    // libwebp scales a frame alone: an animation's canvas stays whole.
    if (coverSide > 0 && longSide > coverSide && !layout.animated) {
        const auto scaled = [&](int side) {
            return std::max(
                1, static_cast<int>((static_cast<std::int64_t>(side) * coverSide + longSide - 1) /
                                    longSide));
        };
        layout.width = layout.frameWidth = scaled(layout.width);
        layout.height = layout.frameHeight = scaled(layout.height);
        layout.scaled = true;
    }
    const std::filesystem::path name = input.name();
    try {
        return std::make_unique<WebpRows>(std::move(input), layout, format, std::move(metadata));
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(name);
    }
}

PictureSize readWebpSize(PictureInput input) {
    const WebpLayout layout = walkWebp(input);
    return {layout.width, layout.height, orientationOf(input, layout)};
}

}  // namespace tessellor::codecs
