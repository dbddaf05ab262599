#include "codecs/jxl_decoder.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codecs/held_picture.h"
#include "codecs/memory_room.h"

namespace tessellor::codecs {

namespace {

constexpr std::size_t kInputBlock = 256 * 1024;

// libjxl 0.7 aborts the process when an allocation for a frame fails (its planes bypass any
// JxlMemoryManager), so a frame is decoded only with room for it under a memory limit. Measured
// under `ulimit -v`, its planes took beside the pixels given up to 40 bytes a pixel with alpha
// (lossy), 33 for grey and 22 for colour (lossy in modular mode; VarDCT takes 5, lossless 13),
// plus some megabytes of its own.
constexpr std::uint64_t kJxlWorkingBytes = std::uint64_t{16} << 20;

std::uint64_t workingBytesPerPixel(PixelFormat format) {
    return format.alpha() ? 48 : format.grey() ? 36 : 28;
}

// Throws std::bad_alloc unless the process may still take what decoding `pixels` pixels of
// `format` takes.
void checkRoomToDecode(std::uint64_t pixels, PixelFormat format) {
    const std::optional<std::uint64_t> room = memoryRoom();
    if (!room) {
        return;
    }
    std::uint64_t need = 0;
    if (__builtin_mul_overflow(pixels, workingBytesPerPixel(format) + format.bytesPerPixel(),
                               &need) ||
        __builtin_add_overflow(need, kJxlWorkingBytes, &need) || need > *room) {
        throw std::bad_alloc();
    }
}

// Feeds the decoder the file a block at a time: memory follows the blocks, not the file.
class JxlStream {
public:
    explicit JxlStream(PictureInput& input) : m_input(input) {
        std::uint8_t start[12];
        const std::size_t got = m_input.seek(0) ? m_input.read(start, sizeof start) : 0;
        m_container = JxlSignatureCheck(start, got) == JXL_SIG_CONTAINER;
        if (!m_decoder) {
            throw std::bad_alloc();
        }
        if (!m_input.seek(0)) {
            fail(kCutShort);
        }
        if (JxlDecoderSetKeepOrientation(decoder(), JXL_TRUE) != JXL_DEC_SUCCESS) {
            fail("the JPEG XL library does not match");
        }
    }

    JxlDecoder* decoder() const { return m_decoder.get(); }
    const std::filesystem::path& name() const { return m_input.name(); }
    [[noreturn]] void fail(const std::string& why) const { throw pictureError(name(), why); }

    void subscribe(int events) {
        if (JxlDecoderSubscribeEvents(decoder(), events) != JXL_DEC_SUCCESS) {
            fail("the JPEG XL library does not match");
        }
    }

    // Runs the decoder until an event that was asked for, or the end (JXL_DEC_SUCCESS).
    JxlDecoderStatus step() {
        for (;;) {
            const JxlDecoderStatus status = JxlDecoderProcessInput(decoder());
            if (status == JXL_DEC_ERROR) {
                fail("damaged JPEG XL file");
            }
            if (status != JXL_DEC_NEED_MORE_INPUT) {
                return status;
            }
            feed();
        }
    }

private:
    // A bare codestream knows where it ends: wanting more past the end of the file, it is cut
    // short. A container's last box may run to the end of the file, which it is then told.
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
        if (got == 0 && !m_container) {
            fail(kCutShort);
        }
        if (JxlDecoderSetInput(decoder(), m_buffer.data(), m_buffer.size()) != JXL_DEC_SUCCESS) {
            fail("the JPEG XL library does not match");
        }
        if (got == 0) {
            JxlDecoderCloseInput(decoder());
            m_closed = true;
        }
    }

    PictureInput& m_input;
    JxlDecoderPtr m_decoder = JxlDecoderMake(nullptr);
    std::vector<std::uint8_t> m_buffer;
    bool m_container = false;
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

// The picture's rows from its first frame, decoded when opened once the file has shown that it
// holds that frame's data. libjxl 0.7 renders a frame whole before it gives any row (even to a
// callback, which then costs a second copy of it), so the frame is decoded into a window of
// which rows go as they are read, and the decoder's own memory goes once it is done. The canvas
// around a frame smaller than the picture is made row by row, transparent.
class JxlRows : public PictureRows {
public:
    explicit JxlRows(PictureInput input) : m_input(std::move(input)) {}

    // Reads the headers up to the first frame's pixels.
    void start() {
        // Each frame as it is stored, so that a canvas larger than the frame is never made.
        // Only a first frame blended with others needs the canvas: it is read again so.
        startStream(false);
        for (;;) {
            JxlDecoder* decoder = m_stream->decoder();
            const JxlDecoderStatus event = m_stream->step();
            if (event == JXL_DEC_BASIC_INFO) {
                readBasicInfo();
            } else if (event == JXL_DEC_COLOR_ENCODING) {
                if (m_info.uses_original_profile != JXL_TRUE) {
                    preferOriginalColours(decoder, m_format);
                }
                m_metadata.iccProfile = profileOf(decoder);
            } else if (event == JXL_DEC_FRAME) {
                if (!readFrameHeader()) {
                    startStream(true);
                }
            } else if (event == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
                setOutput();
            } else if (event == JXL_DEC_FULL_IMAGE) {
                // The first frame is the picture; the rest is never read, and what the decoder
                // kept to read it goes now.
                m_stream.reset();
                return;
            } else {
                m_stream->fail("it holds no picture");
            }
        }
    }

    int width() const override { return static_cast<int>(m_info.xsize); }
    int height() const override { return static_cast<int>(m_info.ysize); }
    PixelFormat format() const override { return m_format; }
    const PictureMetadata& metadata() const override { return m_metadata; }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        const std::size_t pixel = m_format.bytesPerPixel();
        const std::size_t rowBytes = static_cast<std::size_t>(width()) * pixel;
        for (int i = 0; i < count; ++i, ++m_row) {
            std::uint8_t* out = first + stride * static_cast<std::size_t>(i);
            std::memset(out, 0, rowBytes);
            const std::int64_t frameRow = m_row - m_frameY;
            if (frameRow < 0 || frameRow >= m_frameHeight) {
                continue;
            }
            const std::uint8_t* row = m_window->row(static_cast<int>(frameRow));
            // The part of the frame's row that lies on the canvas.
            const std::int64_t from = std::max<std::int64_t>(0, -m_frameX);
            const std::int64_t to = std::min<std::int64_t>(m_frameWidth, width() - m_frameX);
            if (to > from) {
                std::memcpy(out + static_cast<std::size_t>(m_frameX + from) * pixel,
                            row + static_cast<std::size_t>(from) * pixel,
                            static_cast<std::size_t>(to - from) * pixel);
            }
        }
        if (m_window) {
            m_window->releaseAbove(
                static_cast<int>(std::clamp<std::int64_t>(m_row - m_frameY, 0, m_frameHeight)));
        }
    }

private:
    void readBasicInfo() {
        if (JxlDecoderGetBasicInfo(m_stream->decoder(), &m_info) != JXL_DEC_SUCCESS) {
            m_stream->fail("damaged JPEG XL header");
        }
        m_format = formatOf(m_info);
        checkPictureSize(m_input.name(), m_info.xsize, m_info.ysize,
                         extraPixelBytes(m_info.xsize, m_info.ysize, m_format));
        m_metadata.orientation = validOrientation(m_info.orientation);
        m_metadata.lossless = m_info.uses_original_profile == JXL_TRUE;
    }

    void startStream(bool coalescing) {
        m_coalescing = coalescing;
        m_stream.emplace(m_input);
        JxlDecoder* decoder = m_stream->decoder();
        if (!m_runner) {
            throw std::bad_alloc();
        }
        if (JxlDecoderSetParallelRunner(decoder, JxlThreadParallelRunner, m_runner.get()) !=
            JXL_DEC_SUCCESS) {
            m_stream->fail("the JPEG XL library does not match");
        }
        if (JxlDecoderSetCoalescing(decoder, coalescing ? JXL_TRUE : JXL_FALSE) !=
            JXL_DEC_SUCCESS) {
            m_stream->fail("the JPEG XL library does not match");
        }
        m_stream->subscribe(JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME |
                            JXL_DEC_FULL_IMAGE);
    }

    // Where the first frame lies; false for a frame that is blended with the next ones into the
    // picture, which then needs the canvas.
    bool readFrameHeader() {
        JxlFrameHeader header;
        if (JxlDecoderGetFrameHeader(m_stream->decoder(), &header) != JXL_DEC_SUCCESS) {
            m_stream->fail("damaged JPEG XL file");
        }
        const bool alone = header.is_last == JXL_TRUE ||
                           (m_info.have_animation == JXL_TRUE && header.duration > 0);
        if (!alone && !m_coalescing) {
            return false;
        }
        const JxlLayerInfo& layer = header.layer_info;
        m_frameX = layer.have_crop == JXL_TRUE ? layer.crop_x0 : 0;
        m_frameY = layer.have_crop == JXL_TRUE ? layer.crop_y0 : 0;
        m_frameWidth = layer.xsize;
        m_frameHeight = layer.ysize;
        checkPictureSize(m_input.name(), layer.xsize, layer.ysize);
        // Before the decoder allocates anything for the frame.
        checkRoomToDecode(static_cast<std::uint64_t>(layer.xsize) * layer.ysize, m_format);
        return true;
    }

    // The frame is decoded into a window as large as it, of which rows go as they are read.
    void setOutput() {
        const JxlPixelFormat pixels{static_cast<std::uint32_t>(m_format.channels),
                                    m_format.bits == 16 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                    JXL_NATIVE_ENDIAN, 0};
        m_window.emplace(static_cast<int>(m_frameWidth), static_cast<int>(m_frameHeight),
                         m_format.bytesPerPixel());
        std::size_t size = 0;
        if (JxlDecoderImageOutBufferSize(m_stream->decoder(), &pixels, &size) != JXL_DEC_SUCCESS ||
            size != m_window->bytes() ||
            JxlDecoderSetImageOutBuffer(m_stream->decoder(), &pixels, m_window->row(0), size) !=
                JXL_DEC_SUCCESS) {
            m_stream->fail("damaged JPEG XL file");
        }
    }

    PictureInput m_input;
    JxlThreadParallelRunnerPtr m_runner =
        JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    std::optional<RowWindow> m_window;  // the first frame, as the decoder writes it
    std::optional<JxlStream> m_stream;  // last: it works with the runner and the window
    bool m_coalescing = false;
    JxlBasicInfo m_info{};
    PixelFormat m_format;
    PictureMetadata m_metadata;
    std::int64_t m_frameX = 0;
    std::int64_t m_frameY = 0;
    std::int64_t m_frameWidth = 0;
    std::int64_t m_frameHeight = 0;
    int m_row = 0;  // the next row of the picture to hand out
};

// Checks that the file holds all of its last frame. libjxl 0.7 never looks for that frame's data
// unless it decodes it, but skipping the frame with one byte more than the file given leaves the
// byte unread only when the file holds it all. The file is given whole, so that the decoder's
// position is known.
void checkLastFrameIsWhole(PictureInput& input, const JxlBasicInfo& info) {
    const std::filesystem::path& name = input.name();
    const auto fail = [&](const std::string& why) { throw pictureError(name, why); };
    const std::uint64_t size = input.size();
    if (size == PictureInput::kUnknownSize || size >= SIZE_MAX) {
        throw std::bad_alloc();
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
    if (!input.seek(0) || input.read(bytes.data(), static_cast<std::size_t>(size)) != size) {
        fail(kCutShort);
    }
    const JxlDecoderPtr owner = JxlDecoderMake(nullptr);
    JxlDecoder* decoder = owner.get();
    if (!decoder) {
        throw std::bad_alloc();
    }
    // Frames that are not shown (a low-resolution frame of a progressive picture) are decoded on
    // the way, an eighth of the picture's side.
    checkRoomToDecode((std::uint64_t{info.xsize} + 7) / 8 * ((info.ysize + 7) / 8),
                      PixelFormat::of(false, true, 16));
    // Without coalescing, every frame shown asks for its pixels, and is skipped then.
    if (JxlDecoderSubscribeEvents(decoder, JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetCoalescing(decoder, JXL_FALSE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder, bytes.data(), static_cast<std::size_t>(size)) !=
            JXL_DEC_SUCCESS) {
        fail("the JPEG XL library does not match");
    }
    bool last = false;
    for (;;) {
        const JxlDecoderStatus event = JxlDecoderProcessInput(decoder);
        if (event == JXL_DEC_SUCCESS) {
            break;
        }
        if (event == JXL_DEC_ERROR) {
            fail("damaged JPEG XL file");
        }
        if (event == JXL_DEC_NEED_MORE_INPUT) {
            fail(kCutShort);  // it has the whole file
        }
        if (event == JXL_DEC_FRAME) {
            JxlFrameHeader header;
            if (JxlDecoderGetFrameHeader(decoder, &header) != JXL_DEC_SUCCESS) {
                fail("damaged JPEG XL file");
            }
            last = header.is_last == JXL_TRUE;
        } else if (event == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            if (!last) {
                // The decoder finds the next frame's header past this one's data, or asks for
                // more.
                if (JxlDecoderSkipCurrentFrame(decoder) != JXL_DEC_SUCCESS) {
                    fail("the JPEG XL library does not match");
                }
                continue;
            }
            const std::size_t left = JxlDecoderReleaseInput(decoder);
            const std::size_t at = static_cast<std::size_t>(size) - left;
            if (JxlDecoderSetInput(decoder, bytes.data() + at, left + 1) != JXL_DEC_SUCCESS ||
                JxlDecoderSkipCurrentFrame(decoder) != JXL_DEC_SUCCESS) {
                fail("the JPEG XL library does not match");
            }
            const std::size_t unread = JxlDecoderReleaseInput(decoder);
            if (unread == 0) {
                fail(kCutShort);
            }
            // The rest of the file (a container's boxes after the codestream) as it is.
            const std::size_t end = at + left + 1 - unread;
            JxlDecoderSetInput(decoder, bytes.data() + end, static_cast<std::size_t>(size) - end);
            JxlDecoderCloseInput(decoder);
        }
    }
}

// Walks the frames to the last without decoding them: the decoder skips each by the sizes its
// table of contents gives, so a file that does not hold the data its frames claim fails here,
// before anything is made for their pixels.
JxlBasicInfo walkFrames(PictureInput& input) {
    checkSignature(input);
    JxlStream stream(input);
    JxlBasicInfo info{};
    bool frames = false;
    stream.subscribe(JXL_DEC_BASIC_INFO | JXL_DEC_FRAME);
    for (JxlDecoderStatus event; (event = stream.step()) != JXL_DEC_SUCCESS;) {
        if (event == JXL_DEC_BASIC_INFO &&
            JxlDecoderGetBasicInfo(stream.decoder(), &info) != JXL_DEC_SUCCESS) {
            stream.fail("damaged JPEG XL header");
        }
        frames = frames || event == JXL_DEC_FRAME;
    }
    if (!frames) {
        stream.fail("it holds no picture");
    }
    if (info.xsize == 0 || info.ysize == 0 || info.xsize > INT32_MAX || info.ysize > INT32_MAX) {
        stream.fail("it declares an invalid size of " + std::to_string(info.xsize) + " x " +
                    std::to_string(info.ysize) + " pixels");
    }
    checkLastFrameIsWhole(input, info);
    return info;
}

}  // namespace

std::unique_ptr<PictureRows> openJxlRows(PictureInput input) {
    walkFrames(input);
    auto rows = std::make_unique<JxlRows>(std::move(input));
    rows->start();
    return rows;
}

PictureSize readJxlSize(PictureInput input) {
    const JxlBasicInfo info = walkFrames(input);
    return {static_cast<int>(info.xsize), static_cast<int>(info.ysize),
            validOrientation(info.orientation)};
}

}  // namespace tessellor::codecs
