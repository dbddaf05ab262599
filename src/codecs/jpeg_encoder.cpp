#include "jpeg_encoder.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/error.h"
#include "codecs/library_boundary.h"

namespace tessellor::codecs {

namespace {

constexpr std::size_t kDestinationBytes = 64 * 1024;
constexpr int kRowsPerCall = 16;  // one MCU row at 4:2:0

// The library's fatal errors and our destination's failures both come back to Compressor::call
// by longjmp, as the decoders' do; the error in hand is thrown from there.
struct JpegErrors {
    jpeg_error_mgr base;  // first, so that libjpeg's pointer is also ours
    std::jmp_buf jump;
    CallbackFailure failure;  // a write of ours that failed
};

[[noreturn]] void onError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

void ignoreMessage(j_common_ptr) {}

// Hands compressed bytes to the OutputFile in blocks.
struct Destination {
    jpeg_destination_mgr manager;  // first, so the library's pointer is ours
    OutputFile* out;
    JOCTET buffer[kDestinationBytes];
};

// Writes `size` bytes of the buffer, or leaves the library when the file cannot take them.
void writeOut(j_compress_ptr cinfo, std::size_t size) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (!errors->failure.keep([&] { dest->out->write(dest->buffer, size); })) {
        std::longjmp(errors->jump, 1);
    }
}

void initDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->manager.next_output_byte = dest->buffer;
    dest->manager.free_in_buffer = kDestinationBytes;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    // The library ignores free_in_buffer here: the whole buffer is full.
    writeOut(cinfo, kDestinationBytes);
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    writeOut(cinfo, kDestinationBytes - cinfo->dest->free_in_buffer);
}

// A JFIF density field: whole dots per inch, 1 to 65535.
UINT16 jfifDensity(double perInch) {
    return static_cast<UINT16>(std::clamp(std::lround(perInch), 1L, 65535L));
}

class Compressor {
public:
    Compressor() {
        m_cinfo.err = jpeg_std_error(&m_errors.base);
        m_errors.base.error_exit = onError;
        m_errors.base.output_message = ignoreMessage;
        try {
            call([this] { jpeg_create_compress(&m_cinfo); });
        } catch (...) {
            jpeg_destroy_compress(&m_cinfo);  // safe on a half-made one
            throw;
        }
    }
    ~Compressor() { jpeg_destroy_compress(&m_cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    jpeg_compress_struct* get() { return &m_cinfo; }

    // Runs libjpeg calls; a failure comes back here by longjmp and is thrown from this frame. So
    // the calls may hold no object with a destructor.
    template <typename Calls>
    void call(Calls calls) {
        if (!runGuarded(m_errors.jump, calls)) {
            m_errors.failure.rethrowIfAny();
            throw base::Error("JPEG error #" + std::to_string(m_errors.base.msg_code));
        }
    }

private:
    JpegErrors m_errors{};
    jpeg_compress_struct m_cinfo{};
};

class JpegRowEncoder : public RowEncoder {
public:
    JpegRowEncoder(const PictureSpec& spec, OutputFile& out, const EncoderOptions& options) {
        const int width = spec.width;
        const int height = spec.height;
        const bool grey = spec.format == PixelFormat::grey8();
        if (!grey && spec.format != PixelFormat::rgb8()) {
            throw std::logic_error("JPEG tiles are written from 8-bit grey or RGB rows");
        }
        // libjpeg would quietly clamp a quality out of range; the caller has a fault to see.
        if (options.quality < kMinQuality || options.quality > kMaxQuality) {
            throw base::Error("JPEG quality " + std::to_string(options.quality) +
                              " is not within " + std::to_string(kMinQuality) + " to " +
                              std::to_string(kMaxQuality) + ".");
        }
        jpeg_compress_struct* cinfo = m_compressor.get();
        m_dest.manager.init_destination = initDestination;
        m_dest.manager.empty_output_buffer = emptyOutputBuffer;
        m_dest.manager.term_destination = termDestination;
        m_dest.out = &out;
        cinfo->dest = &m_dest.manager;

        // Sizes the library cannot represent go through unchanged so that it reports them
        // itself.
        cinfo->image_width = static_cast<JDIMENSION>(std::max(width, 0));
        cinfo->image_height = static_cast<JDIMENSION>(std::max(height, 0));
        cinfo->input_components = grey ? 1 : 3;
        cinfo->in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
        const PictureMetadata* metadata = spec.metadata;
        m_compressor.call([&] {
            jpeg_set_defaults(cinfo);
            jpeg_set_quality(cinfo, options.quality, TRUE);
            if (metadata && metadata->resolution) {
                cinfo->density_unit = 1;  // dots per inch
                cinfo->X_density = jfifDensity(metadata->resolution->x);
                cinfo->Y_density = jfifDensity(metadata->resolution->y);
            }
            jpeg_start_compress(cinfo, TRUE);
            if (metadata && !metadata->iccProfile.empty()) {
                jpeg_write_icc_profile(cinfo, metadata->iccProfile.data(),
                                       static_cast<unsigned int>(metadata->iccProfile.size()));
            }
        });
    }

    void add(RasterView rows) override {
        jpeg_compress_struct* cinfo = m_compressor.get();
        m_compressor.call([&] {
            JSAMPROW pointers[kRowsPerCall];
            for (int first = 0; first < rows.height; first += kRowsPerCall) {
                const int count = std::min(kRowsPerCall, rows.height - first);
                for (int i = 0; i < count; ++i) {
                    // The library only reads the rows; its API is not const-correct.
                    pointers[i] = const_cast<JSAMPROW>(rows.row(first + i));
                }
                jpeg_write_scanlines(cinfo, pointers, static_cast<JDIMENSION>(count));
            }
        });
    }

    void finish() override {
        // Missing rows are the library's own error.
        m_compressor.call([this] { jpeg_finish_compress(m_compressor.get()); });
    }

private:
    Compressor m_compressor;
    Destination m_dest{};
};

}  // namespace

std::unique_ptr<RowEncoder> startJpeg(const PictureSpec& spec, OutputFile& out,
                                      const EncoderOptions& options) {
    return std::make_unique<JpegRowEncoder>(spec, out, options);
}

void encodeJpeg(RasterView tile, OutputFile& out) {
    encodeWhole(*startJpeg({tile.width, tile.height, tile.format}, out), tile);
}

}  // namespace tessellor::codecs
