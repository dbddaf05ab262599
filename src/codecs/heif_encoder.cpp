#include "codecs/heif_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/error.h"
#include "codecs/heif_support.h"
#include "codecs/held_picture.h"
#include "codecs/library_boundary.h"

namespace tessellor::codecs {

namespace {

// Bits a sample of a 16-bit source is written with: what HEVC's Main 10 profile holds.
constexpr int kDeepBits = 10;

// The encoder settings measured against the time goal in bench/RESULTS.md.
constexpr const char* kHevcPreset = "ultrafast";
constexpr int kAv1Speed = 8;

void check(const heif_error& error) {
    if (error.code == heif_error_Memory_allocation_error) {
        throw std::bad_alloc();
    }
    if (error.code != heif_error_Ok) {
        throw base::Error(std::string("HEIF error: ") +
                          (error.message != nullptr ? error.message : "cannot write the image"));
    }
}

// Where libheif writes. A failing write is kept in `failure` and reported to libheif as its
// error, and thrown once libheif has returned.
struct Sink {
    OutputFile* out;
    CallbackFailure failure;
};

heif_error writeOut(heif_context*, const void* data, std::size_t size, void* userdata) {
    auto* sink = static_cast<Sink*>(userdata);
    if (sink->failure.keep([&] { sink->out->write(data, size); })) {
        return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
    }
    return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data,
            "cannot write the file"};
}

std::uint8_t clampByte(double value) {
    return static_cast<std::uint8_t>(value <= 0 ? 0 : value >= 255 ? 255 : value + 0.5);
}

// An image libheif writes as it is: 8-bit RGB(A) rows turned into full-range BT.601 YCbCr with
// chroma averaged over each 2 x 2 block, which is what a file with no matrix of its own means.
// libheif's own conversion to 4:2:0 makes the AV1 encoder stop the program.
heif::Image ycbcr420Of(const std::vector<std::uint8_t>& rgb, int width, int height,
                       PixelFormat format) {
    heif_image* image = nullptr;
    check(heif_image_create(width, height, heif_colorspace_YCbCr, heif_chroma_420, &image));
    heif::Image owned(image);
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    check(heif_image_add_plane(image, heif_channel_Y, width, height, 8));
    check(heif_image_add_plane(image, heif_channel_Cb, chromaWidth, chromaHeight, 8));
    check(heif_image_add_plane(image, heif_channel_Cr, chromaWidth, chromaHeight, 8));
    if (format.alpha()) {
        check(heif_image_add_plane(image, heif_channel_Alpha, width, height, 8));
    }
    int yStride = 0, cbStride = 0, crStride = 0, aStride = 0;
    std::uint8_t* yPlane = heif_image_get_plane(image, heif_channel_Y, &yStride);
    std::uint8_t* cbPlane = heif_image_get_plane(image, heif_channel_Cb, &cbStride);
    std::uint8_t* crPlane = heif_image_get_plane(image, heif_channel_Cr, &crStride);
    std::uint8_t* aPlane =
        format.alpha() ? heif_image_get_plane(image, heif_channel_Alpha, &aStride) : nullptr;
    const std::size_t channels = format.channels;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
    const auto pixel = [&](int x, int y) {
        return rgb.data() + static_cast<std::size_t>(y) * rowBytes +
               static_cast<std::size_t>(x) * channels;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = pixel(x, y);
            yPlane[static_cast<std::size_t>(y) * yStride + x] =
                clampByte(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
            if (aPlane) {
                aPlane[static_cast<std::size_t>(y) * aStride + x] = p[3];
            }
        }
    }
    for (int cy = 0; cy < chromaHeight; ++cy) {
        for (int cx = 0; cx < chromaWidth; ++cx) {
            double r = 0, g = 0, b = 0;
            int count = 0;
            for (int y = 2 * cy; y < std::min(2 * cy + 2, height); ++y) {
                for (int x = 2 * cx; x < std::min(2 * cx + 2, width); ++x) {
                    const std::uint8_t* p = pixel(x, y);
                    r += p[0], g += p[1], b += p[2], ++count;
                }
            }
            r /= count, g /= count, b /= count;
            cbPlane[static_cast<std::size_t>(cy) * cbStride + cx] =
                clampByte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
            crPlane[static_cast<std::size_t>(cy) * crStride + cx] =
                clampByte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
        }
    }
    return owned;
}

// The RGB(A) rows as libheif's interleaved image, 16-bit samples written with kDeepBits.
heif::Image interleavedOf(const std::vector<std::uint8_t>& rows, int width, int height,
                          PixelFormat format) {
    const bool alpha = format.alpha();
    const bool deep = format.bits == 16;
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* image = nullptr;
    check(heif_image_create(width, height, heif_colorspace_RGB, chroma, &image));
    heif::Image owned(image);
    check(
        heif_image_add_plane(image, heif_channel_interleaved, width, height, deep ? kDeepBits : 8));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * format.bytesPerPixel();
    const std::size_t samples = static_cast<std::size_t>(width) * format.channels;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        const std::uint8_t* in = rows.data() + rowBytes * static_cast<std::size_t>(y);
        if (!deep) {
            std::memcpy(out, in, rowBytes);
            continue;
        }
        constexpr std::uint32_t kMost = (1u << kDeepBits) - 1;
        for (std::size_t i = 0; i < samples; ++i) {
            std::uint16_t sample;
            std::memcpy(&sample, in + 2 * i, 2);
            const std::uint32_t value = (sample * kMost + 32767u) / 65535u;
            out[2 * i] = static_cast<std::uint8_t>(value & 0xff);
            out[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
        }
    }
    return owned;
}

// The codecs take a picture whole, so its rows are kept until the last one comes.
class HeifEncoder : public RowEncoder {
public:
    HeifEncoder(const PictureSpec& spec, OutputFile& out, const EncoderOptions& options,
                heif_compression_format compression)
        : m_spec(spec),
          m_out(out),
          m_quality(options.quality),
          m_compression(compression),
          m_rows(spec, compression == heif_compression_AV1 ? "An AVIF image" : "A HEIC image") {
        const char* what = compression == heif_compression_AV1 ? "An AVIF" : "A HEIC";
        if (spec.width <= 0 || spec.height <= 0) {
            throw base::Error(std::string(what) + " image cannot be " + std::to_string(spec.width) +
                              " x " + std::to_string(spec.height) + " pixels");
        }
        if (spec.format.grey() || (spec.format.bits == 16 && compression == heif_compression_AV1)) {
            throw base::Error(std::string(what) + " image is not written from these rows");
        }
        if (spec.metadata) {
            m_icc = spec.metadata->iccProfile;
        }
    }

    void add(RasterView rows) override { m_rows.add(rows); }

    void finish() override {
        std::vector<std::uint8_t> pixels = m_rows.take();
        heif::initialise();
        const bool av1 = m_compression == heif_compression_AV1;
        heif::Image image = av1 ? ycbcr420Of(pixels, m_spec.width, m_spec.height, m_spec.format)
                                : interleavedOf(pixels, m_spec.width, m_spec.height, m_spec.format);
        std::vector<std::uint8_t>().swap(pixels);
        auto* writable = const_cast<heif_image*>(image.get());
        if (!m_icc.empty()) {
            check(heif_image_set_raw_color_profile(writable, "prof", m_icc.data(), m_icc.size()));
        }

        heif::Context context(heif_context_alloc());
        if (!context) {
            throw std::bad_alloc();
        }
        heif_encoder* encoder = nullptr;
        check(heif_context_get_encoder_for_format(context.get(), m_compression, &encoder));
        const heif::Encoder owned(encoder);
        check(heif_encoder_set_lossy_quality(encoder, m_quality));
        if (av1) {
            check(heif_encoder_set_parameter_integer(encoder, "speed", kAv1Speed));
        } else {
            check(heif_encoder_set_parameter_string(encoder, "preset", kHevcPreset));
        }
        heif::EncodingOptions options(heif_encoding_options_alloc());
        if (!options) {
            throw std::bad_alloc();
        }
        check(heif_context_encode_image(context.get(), writable, encoder, options.get(), nullptr));
        image.reset();

        heif_writer writer{1, writeOut};
        Sink sink{&m_out, {}};
        const heif_error written = heif_context_write(context.get(), &writer, &sink);
        sink.failure.rethrowIfAny();
        check(written);
    }

private:
    PictureSpec m_spec;
    OutputFile& m_out;
    int m_quality;
    heif_compression_format m_compression;
    std::vector<std::uint8_t> m_icc;
    GatheredRows m_rows;
};

}  // namespace

std::unique_ptr<RowEncoder> startHeic(const PictureSpec& spec, OutputFile& out,
                                      const EncoderOptions& options) {
    return std::make_unique<HeifEncoder>(spec, out, options, heif_compression_HEVC);
}

std::unique_ptr<RowEncoder> startAvif(const PictureSpec& spec, OutputFile& out,
                                      const EncoderOptions& options) {
    return std::make_unique<HeifEncoder>(spec, out, options, heif_compression_AV1);
}

}  // namespace tessellor::codecs
