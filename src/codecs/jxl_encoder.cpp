#include "codecs/jxl_encoder.h"

#include <jxl/encode.h>
#include <jxl/encode_cxx.h>

#include <new>
#include <string>
#include <vector>

#include "base/error.h"
#include "codecs/held_picture.h"

namespace tessellor::codecs {

namespace {

constexpr float kLossyDistance = 1.0f;
constexpr std::size_t kOutputBlock = 64 * 1024;
// The encoder effort measured against the time goal in bench/RESULTS.md.
constexpr int kEffort = 7;

// libjxl takes a frame whole, so its rows are kept until the last one comes, or left where they
// are when they are held anyway: the rows' stride is passed on, the tile being narrower.
class JxlRowEncoder : public RowEncoder {
public:
    JxlRowEncoder(const PictureSpec& spec, OutputFile& out, bool lossless)
        : m_spec(spec), m_out(out), m_lossless(lossless), m_rows(spec, "A JPEG XL image") {
        if (spec.width <= 0 || spec.height <= 0) {
            throw base::Error("A JPEG XL image cannot be " + std::to_string(spec.width) + " x " +
                              std::to_string(spec.height) + " pixels");
        }
        if (spec.metadata) {
            m_icc = spec.metadata->iccProfile;
        }
    }

    void add(RasterView rows) override { m_rows.add(rows); }
    void addHeld(RasterView rows) override { m_rows.addHeld(rows); }

    void finish() override {
        const RasterView rows = m_rows.rows();
        const PixelFormat format = m_spec.format;
        const JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
        if (!encoder) {
            throw std::bad_alloc();
        }
        JxlEncoder* enc = encoder.get();
        m_encoderForErrors = enc;
        JxlBasicInfo info;
        JxlEncoderInitBasicInfo(&info);
        info.xsize = static_cast<std::uint32_t>(m_spec.width);
        info.ysize = static_cast<std::uint32_t>(m_spec.height);
        info.bits_per_sample = static_cast<std::uint32_t>(format.bits);
        info.num_color_channels = format.grey() ? 1 : 3;
        if (format.alpha()) {
            info.alpha_bits = info.bits_per_sample;
            info.num_extra_channels = 1;
        }
        // Lossy frames are coded in the codec's own colour space (XYB) from sRGB. From a profile
        // libjxl 0.7 converts them wrongly (too dark), so those are coded in their own colours.
        info.uses_original_profile = m_lossless || !m_icc.empty() ? JXL_TRUE : JXL_FALSE;
        check(JxlEncoderSetBasicInfo(enc, &info));
        if (!m_icc.empty()) {
            check(JxlEncoderSetICCProfile(enc, m_icc.data(), m_icc.size()));
        } else {
            JxlColorEncoding srgb;
            JxlColorEncodingSetToSRGB(&srgb, format.grey() ? JXL_TRUE : JXL_FALSE);
            check(JxlEncoderSetColorEncoding(enc, &srgb));
        }
        JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
        if (settings == nullptr) {
            throw std::bad_alloc();
        }
        check(JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, kEffort));
        if (m_lossless) {
            check(JxlEncoderSetFrameLossless(settings, JXL_TRUE));
        } else {
            check(JxlEncoderSetFrameDistance(settings, kLossyDistance));
        }
        // Rows a stride apart: libjxl rounds each row up to a multiple of the alignment.
        const std::size_t rowBytes =
            static_cast<std::size_t>(m_spec.width) * format.bytesPerPixel();
        const JxlPixelFormat layout{static_cast<std::uint32_t>(format.channels),
                                    format.bits == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                    JXL_NATIVE_ENDIAN, rows.stride == rowBytes ? 0 : rows.stride};
        check(JxlEncoderAddImageFrame(
            settings, &layout, rows.pixels,
            rows.stride * static_cast<std::size_t>(m_spec.height - 1) + rowBytes));
        m_rows.release();  // the encoder has its own copy
        JxlEncoderCloseInput(enc);

        std::vector<std::uint8_t> block(kOutputBlock);
        for (;;) {
            std::uint8_t* next = block.data();
            std::size_t left = block.size();
            const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &left);
            m_out.write(block.data(), block.size() - left);
            if (status == JXL_ENC_SUCCESS) {
                break;
            }
            if (status != JXL_ENC_NEED_MORE_OUTPUT) {
                check(status);
            }
        }
    }

private:
    void check(JxlEncoderStatus status) const {
        if (status == JXL_ENC_SUCCESS) {
            return;
        }
        const JxlEncoderError error = JxlEncoderGetError(m_encoderForErrors);
        if (error == JXL_ENC_ERR_OOM) {
            throw std::bad_alloc();
        }
        throw base::Error("JPEG XL error #" + std::to_string(static_cast<int>(error)));
    }

    PictureSpec m_spec;
    OutputFile& m_out;
    bool m_lossless = false;
    std::vector<std::uint8_t> m_icc;
    GatheredRows m_rows;
    JxlEncoder* m_encoderForErrors = nullptr;
};

}  // namespace

std::unique_ptr<RowEncoder> startJxl(const PictureSpec& spec, OutputFile& out,
                                     const EncoderOptions& options) {
    return std::make_unique<JxlRowEncoder>(spec, out, options.lossless);
}

}  // namespace tessellor::codecs
