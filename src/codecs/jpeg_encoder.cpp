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
#include "codecs/jpeg_compressor.h"

namespace tessellor::codecs {

namespace {

constexpr int kRowsPerCall = 16;  // one MCU row at 4:2:0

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
        const int quality = options.encodingQuality();
        if (quality < kMinQuality || quality > kMaxQuality) {
            throw base::Error("JPEG quality " + std::to_string(quality) + " is not within " +
                              std::to_string(kMinQuality) + " to " + std::to_string(kMaxQuality) +
                              ".");
        }
        jpeg_compress_struct* cinfo = m_compressor.get();
        m_compressor.writeTo(m_dest, out);

        // Sizes the library cannot represent go through unchanged so that it reports them
        // itself.
        cinfo->image_width = static_cast<JDIMENSION>(std::max(width, 0));
        cinfo->image_height = static_cast<JDIMENSION>(std::max(height, 0));
        cinfo->input_components = grey ? 1 : 3;
        cinfo->in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
        const PictureMetadata* metadata = spec.metadata;
        m_compressor.call([&] {
            jpeg_set_defaults(cinfo);
            jpeg_set_quality(cinfo, quality, TRUE);
            setJpegDensity(cinfo, metadata);
            if (metadata && metadata->chromaSampling && !grey) {
                // The source's own sampling: a 4:4:4 photo keeps its colour detail.
                cinfo->comp_info[0].h_samp_factor = metadata->chromaSampling->h;
                cinfo->comp_info[0].v_samp_factor = metadata->chromaSampling->v;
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
    JpegDestination m_dest{};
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
