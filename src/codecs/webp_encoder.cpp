#include "codecs/webp_encoder.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "codecs/held_picture.h"

namespace tessellor::codecs {

namespace {

struct PictureFree {
    void operator()(WebPPicture* picture) const { WebPPictureFree(picture); }
};
struct MemoryWriterClear {
    void operator()(WebPMemoryWriter* writer) const { WebPMemoryWriterClear(writer); }
};
struct MuxDelete {
    void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
struct DataClear {
    void operator()(WebPData* data) const { WebPDataClear(data); }
};

// libwebp takes the picture whole, so its rows are kept until the last one comes.
class WebpEncoder : public RowEncoder {
public:
    WebpEncoder(const PictureSpec& spec, OutputFile& out, const EncoderOptions& options)
        : m_spec(spec), m_out(out), m_quality(options.quality), m_rows(spec, "A WebP image") {
        if (spec.width <= 0 || spec.height <= 0 || spec.width > WEBP_MAX_DIMENSION ||
            spec.height > WEBP_MAX_DIMENSION) {
            throw base::Error("A WebP image cannot be " + std::to_string(spec.width) + " x " +
                              std::to_string(spec.height) + " pixels");
        }
        if (spec.format != PixelFormat::rgb8() && spec.format != PixelFormat::rgba8()) {
            throw base::Error("WebP tiles are written from 8-bit RGB or RGBA rows");
        }
        m_lossless = options.lossless;
        if (spec.metadata) {
            m_icc = spec.metadata->iccProfile;
        }
    }

    void add(RasterView rows) override { m_rows.add(rows); }

    void finish() override {
        std::vector<std::uint8_t> pixels = m_rows.take();
        WebPConfig config;
        if (!WebPConfigInit(&config)) {
            throw base::Error("WebP error: the library does not match");
        }
        if (m_lossless) {
            config.lossless = 1;
            config.exact = 1;  // colours under transparent pixels stay as they were
        } else {
            config.quality = static_cast<float>(m_quality);
        }
        config.thread_level = 0;  // tiles are encoded side by side already

        WebPPicture picture;
        if (!WebPPictureInit(&picture)) {
            throw base::Error("WebP error: the library does not match");
        }
        picture.width = m_spec.width;
        picture.height = m_spec.height;
        picture.use_argb = m_lossless ? 1 : 0;
        std::unique_ptr<WebPPicture, PictureFree> owned(&picture);
        const int stride = static_cast<int>(m_rows.rowBytes());
        const bool imported = m_spec.format.alpha()
                                  ? WebPPictureImportRGBA(&picture, pixels.data(), stride)
                                  : WebPPictureImportRGB(&picture, pixels.data(), stride);
        std::vector<std::uint8_t>().swap(pixels);
        if (!imported) {
            throw std::bad_alloc();
        }

        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        std::unique_ptr<WebPMemoryWriter, MemoryWriterClear> ownedWriter(&writer);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        if (!WebPEncode(&config, &picture)) {
            if (picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) {
                throw std::bad_alloc();
            }
            throw base::Error("WebP error #" + std::to_string(picture.error_code));
        }
        if (m_icc.empty()) {
            m_out.write(writer.mem, writer.size);
            return;
        }
        writeWithProfile({writer.mem, writer.size});
    }

private:
    // The profile goes in a chunk of its own, which the container then announces.
    void writeWithProfile(const WebPData& bitstream) {
        std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxNew());
        const WebPData icc{m_icc.data(), m_icc.size()};
        WebPData assembled;
        WebPDataInit(&assembled);
        std::unique_ptr<WebPData, DataClear> ownedAssembled(&assembled);
        if (!mux || WebPMuxSetImage(mux.get(), &bitstream, 0) != WEBP_MUX_OK ||
            WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0) != WEBP_MUX_OK ||
            WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
            throw base::Error("WebP error: cannot add the colour profile");
        }
        m_out.write(assembled.bytes, assembled.size);
    }

    PictureSpec m_spec;
    OutputFile& m_out;
    int m_quality;
    bool m_lossless = false;
    std::vector<std::uint8_t> m_icc;
    GatheredRows m_rows;
};

}  // namespace

std::unique_ptr<RowEncoder> startWebp(const PictureSpec& spec, OutputFile& out,
                                      const EncoderOptions& options) {
    return std::make_unique<WebpEncoder>(spec, out, options);
}

}  // namespace tessellor::codecs
