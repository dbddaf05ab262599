#include "codecs/jxl_decoder.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "codecs/held_picture.h"

namespace tessellor::codecs {

namespace {

constexpr std::size_t kInputBlock = 256 * 1024;

// Feeds the decoder the file a block at a time and hands each event it was asked for to
// `onEvent`, until that returns false or the decoder has seen every event: memory follows the
// blocks, not the file.
class JxlStream {
public:
    explicit JxlStream(PictureInput& input) : m_input(input) {
        if (!m_decoder || !m_input.seek(0)) {
            throw pictureError(m_input.name(), "not enough memory to load it");
        }
    }

    JxlDecoder* decoder() const { return m_decoder.get(); }
    [[noreturn]] void fail(const std::string& why) const {
        throw pictureError(m_input.name(), why);
    }

    void run(int events, const std::function<bool(JxlDecoderStatus)>& onEvent) {
        if (JxlDecoderSubscribeEvents(decoder(), events) != JXL_DEC_SUCCESS ||
            JxlDecoderSetKeepOrientation(decoder(), JXL_TRUE) != JXL_DEC_SUCCESS) {
            fail("the JPEG XL library does not match");
        }
        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(decoder());
            if (status == JXL_DEC_ERROR) {
                fail("damaged JPEG XL file");
            }
            if (status == JXL_DEC_SUCCESS) {
                return;
            }
            if (status == JXL_DEC_NEED_MORE_INPUT) {
                feed();
                continue;
            }
            if (!onEvent(status)) {
                return;
            }
        }
    }

private:
    void feed() {
        const std::size_t unused = JxlDecoderReleaseInput(decoder());
        if (m_closed) {
            fail(kCutShort);
        }
        m_buffer.erase(m_buffer.begin(), m_buffer.end() - static_cast<std::ptrdiff_t>(unused));
        const std::size_t kept = m_buffer.size();
        m_buffer.resize(kept + kInputBlock);
        const std::size_t got = m_input.read(m_buffer.data() + kept, kInputBlock);
        m_buffer.resize(kept + got);
        if (got == 0 && m_input.size() != PictureInput::kUnknownSize) {
            m_closed = true;
        }
        if (JxlDecoderSetInput(decoder(), m_buffer.data(), m_buffer.size()) != JXL_DEC_SUCCESS) {
            fail("the JPEG XL library does not match");
        }
        if (m_closed || got < kInputBlock) {
            JxlDecoderCloseInput(decoder());
            m_closed = true;
        }
    }

    PictureInput& m_input;
    JxlDecoderPtr m_decoder = JxlDecoderMake(nullptr);
    std::vector<std::uint8_t> m_buffer;
    bool m_closed = false;
};

void checkSignature(PictureInput& input) {
    std::uint8_t start[12];
    const std::size_t got = input.seek(0) ? input.read(start, sizeof start) : 0;
    const JxlSignature signature = JxlSignatureCheck(start, got);
    if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) {
        throw pictureError(input.name(), "not a JPEG XL file");
    }
}

PixelFormat formatOf(const JxlBasicInfo& info) {
    return PixelFormat::of(info.num_color_channels == 1, info.alpha_bits > 0,
                           info.bits_per_sample > 8 ? 16 : 8);
}

bool isSrgb(const JxlColorEncoding& colour) {
    return (colour.color_space == JXL_COLOR_SPACE_GRAY ||
            (colour.color_space == JXL_COLOR_SPACE_RGB &&
             colour.primaries == JXL_PRIMARIES_SRGB)) &&
           colour.white_point == JXL_WHITE_POINT_D65 &&
           colour.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The profile of the pixels the decoder gives: none for sRGB, which is what a picture without
// one is taken to be.
std::vector<std::uint8_t> profileOf(JxlDecoder* decoder) {
    JxlColorEncoding colour;
    if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           &colour) == JXL_DEC_SUCCESS &&
        isSrgb(colour)) {
        return {};
    }
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
        JXL_DEC_SUCCESS) {
        return {};
    }
    std::vector<std::uint8_t> profile(size);
    if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                       profile.data(), profile.size()) != JXL_DEC_SUCCESS) {
        return {};
    }
    return profile;
}

// A picture stored in the codec's own colour space (XYB) is given in the colours it was made
// in where the file names them, otherwise in sRGB; the decoder would pick linear light.
void preferOriginalColours(JxlDecoder* decoder, PixelFormat format) {
    JxlColorEncoding wanted;
    if (JxlDecoderGetColorAsEncodedProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                           &wanted) != JXL_DEC_SUCCESS) {
        JxlColorEncodingSetToSRGB(&wanted, format.grey() ? JXL_TRUE : JXL_FALSE);
    }
    // Should the decoder decline, profileOf tells what it gives instead.
    JxlDecoderSetPreferredColorProfile(decoder, &wanted);
}

}  // namespace

std::unique_ptr<PictureRows> openJxlRows(PictureInput input) {
    checkSignature(input);
    JxlStream stream(input);
    JxlBasicInfo info{};
    PixelFormat format;
    PictureMetadata metadata;
    std::unique_ptr<HeldPictureRows> rows;
    bool decoded = false;

    const JxlThreadParallelRunnerPtr runner =
        JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    if (!runner || JxlDecoderSetParallelRunner(stream.decoder(), JxlThreadParallelRunner,
                                               runner.get()) != JXL_DEC_SUCCESS) {
        stream.fail("not enough memory to load it");
    }
    stream.run(
        JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE,
        [&](JxlDecoderStatus event) {
            JxlDecoder* decoder = stream.decoder();
            if (event == JXL_DEC_BASIC_INFO) {
                if (JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS) {
                    stream.fail("damaged JPEG XL header");
                }
                format = formatOf(info);
                // The decoder keeps the picture in floating point, a plane a channel,
                // besides the rows it gives.
                checkPictureSize(input.name(), info.xsize, info.ysize,
                                 saturatedSum({extraPixelBytes(info.xsize, info.ysize, format),
                                               saturatedBytes(info.xsize, info.ysize,
                                                              4 * 2 * format.channels)}));
                metadata.orientation = validOrientation(info.orientation);
                metadata.lossless = info.uses_original_profile == JXL_TRUE;
            } else if (event == JXL_DEC_COLOR_ENCODING) {
                if (info.uses_original_profile != JXL_TRUE) {
                    preferOriginalColours(decoder, format);
                }
                metadata.iccProfile = profileOf(decoder);
            } else if (event == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
                rows = std::make_unique<HeldPictureRows>(static_cast<int>(info.xsize),
                                                         static_cast<int>(info.ysize), format,
                                                         std::move(metadata));
                const JxlPixelFormat pixels{static_cast<std::uint32_t>(format.channels),
                                            format.bits == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                            JXL_NATIVE_ENDIAN, 0};
                std::size_t size = 0;
                if (JxlDecoderImageOutBufferSize(decoder, &pixels, &size) != JXL_DEC_SUCCESS ||
                    size != rows->bytes() ||
                    JxlDecoderSetImageOutBuffer(decoder, &pixels, rows->pixels(), size) !=
                        JXL_DEC_SUCCESS) {
                    stream.fail("damaged JPEG XL file");
                }
            } else if (event == JXL_DEC_FULL_IMAGE) {
                decoded = true;
                return false;  // the first frame is the picture
            }
            return true;
        });
    if (!decoded || !rows) {
        stream.fail("it holds no picture");
    }
    return rows;
}

PictureSize readJxlSize(PictureInput input) {
    checkSignature(input);
    JxlStream stream(input);
    JxlBasicInfo info{};
    bool frames = false;
    // Frames are walked to the last without being decoded, so a file cut short shows here.
    stream.run(JXL_DEC_BASIC_INFO | JXL_DEC_FRAME, [&](JxlDecoderStatus event) {
        if (event == JXL_DEC_BASIC_INFO &&
            JxlDecoderGetBasicInfo(stream.decoder(), &info) != JXL_DEC_SUCCESS) {
            stream.fail("damaged JPEG XL header");
        }
        frames = frames || event == JXL_DEC_FRAME;
        return true;
    });
    if (!frames) {
        stream.fail("it holds no picture");
    }
    if (info.xsize == 0 || info.ysize == 0 || info.xsize > INT32_MAX || info.ysize > INT32_MAX) {
        stream.fail("it declares an invalid size of " + std::to_string(info.xsize) + " x " +
                    std::to_string(info.ysize) + " pixels");
    }
    return {static_cast<int>(info.xsize), static_cast<int>(info.ysize),
            validOrientation(info.orientation)};
}

}  // namespace tessellor::codecs
