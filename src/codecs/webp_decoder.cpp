#include "codecs/webp_decoder.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "codecs/exif.h"
#include "codecs/held_picture.h"

namespace tessellor::codecs {

namespace {

constexpr std::uint32_t kIccFlag = 0x20;
constexpr std::uint32_t kExifFlag = 0x08;
constexpr std::uint32_t kAnimationFlag = 0x02;
// A frame's header fits in this many bytes of its bitstream.
constexpr std::size_t kFrameHeaderBytes = 32;

using base::le24;
using base::le32;

struct Span {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool found() const { return offset != 0; }
};

// What the chunks of a WebP file say, each chunk seen to lie inside the file.
struct WebpLayout {
    int width = 0;
    int height = 0;
    bool animated = false;
    bool lossless = false;
    Span image;  // the first VP8 or VP8L chunk's data
    Span icc;
    Span exif;
};

std::vector<std::uint8_t> readSpan(PictureInput& input, Span span) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(span.size));
    if (!input.seek(span.offset) || input.read(bytes.data(), bytes.size()) != bytes.size()) {
        throw pictureError(input.name(), kCutShort);
    }
    return bytes;
}

// Walks the RIFF chunks from the header to the end the header gives, reading none of their data
// but the frame header.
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
    ForwardReader in(input, 12);
    for (std::uint64_t at = 12; at < end;) {
        std::uint8_t chunk[8];
        if (end - at < 8 || !in.read(chunk, sizeof chunk)) {
            throw damaged(kCutShort);
        }
        const std::uint64_t size = le32(chunk + 4);
        const std::uint64_t data = at + 8;
        // The pad byte after an odd last chunk is often left out; libwebp accepts that.
        if (size > end - data) {
            throw damaged(kCutShort);
        }
        const std::string_view type(reinterpret_cast<const char*>(chunk), 4);
        const bool first = at == 12;
        if (first && type == "VP8X") {
            std::uint8_t vp8x[10];
            if (size < sizeof vp8x || !in.read(vp8x, sizeof vp8x) || !in.skip(size - 10)) {
                throw damaged("damaged WebP header");
            }
            extended = true;
            flags = vp8x[0];
            layout.width = static_cast<int>(le24(vp8x + 4) + 1);
            layout.height = static_cast<int>(le24(vp8x + 7) + 1);
            layout.animated = (flags & kAnimationFlag) != 0;
        } else {
            if (first && type != "VP8 " && type != "VP8L") {
                throw damaged("not a WebP file");
            }
            if ((type == "VP8 " || type == "VP8L") && !layout.image.found()) {
                layout.image = {data, size};
                layout.lossless = type == "VP8L";
            } else if (type == "ICCP" && (flags & kIccFlag) != 0 && !layout.icc.found()) {
                layout.icc = {data, size};
            } else if (type == "EXIF" && (flags & kExifFlag) != 0 && !layout.exif.found()) {
                layout.exif = {data, size};
            } else if (type == "ANMF") {
                layout.animated = layout.animated || extended;
            }
            if (!in.skip(size)) {
                throw damaged(kCutShort);
            }
        }
        at = data + size;
        if ((size & 1) != 0 && at < end) {
            if (!in.skip(1)) {
                throw damaged(kCutShort);
            }
            ++at;
        }
    }

    if (layout.animated) {
        if (!extended) {
            throw damaged("damaged WebP animation");
        }
        layout.lossless = false;
        return layout;
    }
    if (!layout.image.found()) {
        throw damaged("it holds no picture");
    }
    // The frame's own header gives its size, which a canvas must match. libwebp reads it with
    // its chunk header, which says how long the frame's data is.
    Span frame{layout.image.offset - 8,
               8 + std::min<std::uint64_t>(layout.image.size, kFrameHeaderBytes)};
    const std::vector<std::uint8_t> bits = readSpan(input, frame);
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bits.data(), bits.size(), &features) != VP8_STATUS_OK) {
        throw damaged("damaged WebP frame header");
    }
    if (extended && (features.width != layout.width || features.height != layout.height)) {
        throw damaged("its frame and canvas differ in size");
    }
    layout.width = features.width;
    layout.height = features.height;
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

struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

void decodeStill(const std::vector<std::uint8_t>& data, HeldPictureRows& rows,
                 const std::filesystem::path& name) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        throw pictureError(name, "the WebP library does not match");
    }
    config.output.colorspace = rows.format().alpha() ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rows.pixels();
    config.output.u.RGBA.stride = static_cast<int>(rows.stride());
    config.output.u.RGBA.size = rows.bytes();
    const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA) {
        throw pictureError(name, kCutShort);
    }
    if (status != VP8_STATUS_OK) {
        throw pictureError(name, "damaged WebP data");
    }
}

void decodeFirstFrame(const std::vector<std::uint8_t>& data, HeldPictureRows& rows,
                      const std::filesystem::path& name) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        throw pictureError(name, "the WebP library does not match");
    }
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData webp{data.data(), data.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(
        WebPAnimDecoderNew(&webp, &options));
    WebPAnimInfo info;
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) ||
        static_cast<int>(info.canvas_width) != rows.width() ||
        static_cast<int>(info.canvas_height) != rows.height() ||
        !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp)) {
        throw pictureError(name, "damaged WebP animation");
    }
    const std::size_t channels = rows.format().channels;
    for (int y = 0; y < rows.height(); ++y) {
        const std::uint8_t* in = canvas + static_cast<std::size_t>(y) * info.canvas_width * 4;
        std::uint8_t* out = rows.pixels() + static_cast<std::size_t>(y) * rows.stride();
        for (int x = 0; x < rows.width(); ++x, in += 4, out += channels) {
            std::memcpy(out, in, channels);
        }
    }
}

}  // namespace

std::unique_ptr<PictureRows> openWebpRows(PictureInput input) {
    const WebpLayout layout = walkWebp(input);
    PictureMetadata metadata;
    metadata.orientation = orientationOf(input, layout);
    metadata.lossless = layout.lossless;
    if (layout.icc.found()) {
        metadata.iccProfile = readSpan(input, layout.icc);
    }
    const std::uint64_t fileBytes = input.size() == PictureInput::kUnknownSize ? 0 : input.size();
    // A lossless frame is decoded into ARGB words first; an animation keeps two canvases.
    const std::uint64_t working = saturatedBytes(layout.width, layout.height,
                                                 layout.animated   ? 12
                                                 : layout.lossless ? 4
                                                                   : 1);
    checkPictureSize(
        input.name(), layout.width, layout.height,
        saturatedSum({extraPixelBytes(layout.width, layout.height, PixelFormat::rgba8()), working,
                      fileBytes}));

    const std::vector<std::uint8_t> data = readWholeInput(input);
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) {
        throw pictureError(input.name(), "damaged WebP header");
    }
    auto rows = std::make_unique<HeldPictureRows>(
        layout.width, layout.height,
        features.has_alpha ? PixelFormat::rgba8() : PixelFormat::rgb8(), std::move(metadata));
    if (layout.animated) {
        decodeFirstFrame(data, *rows, input.name());
    } else {
        decodeStill(data, *rows, input.name());
    }
    return rows;
}

PictureSize readWebpSize(PictureInput input) {
    const WebpLayout layout = walkWebp(input);
    return {layout.width, layout.height, orientationOf(input, layout)};
}

}  // namespace tessellor::codecs
