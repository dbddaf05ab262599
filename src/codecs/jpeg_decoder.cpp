#include "codecs/jpeg_decoder.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
// after jpeglib.h: which warnings exist depends on its configuration
#include <jerror.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codecs/decode_support.h"

namespace tessellor::codecs {

namespace {

// More scans than any encoder writes; a hostile progressive file could otherwise make the
// decoder spin over thousands of tiny scans.
constexpr int kMaxScans = 1000;

struct JpegErrorManager {
    jpeg_error_mgr base;  // first, so that libjpeg's pointer is also ours
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void failWith(j_common_ptr info, const char* text) {
    auto* err = reinterpret_cast<JpegErrorManager*>(info->err);
    std::snprintf(err->message, sizeof err->message, "%s", text);
    std::longjmp(err->jump, 1);
}

[[noreturn]] void onError(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    failWith(info, text);
}

// Warnings that mean pixels were lost: libjpeg would go on with grey or shifted data.
bool losesData(int code) {
    switch (code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_MUST_RESYNC:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
            return true;
        default:
            return false;
    }
}

void onMessage(j_common_ptr info, int level) {
    if (level < 0 && losesData(info->err->msg_code)) {
        onError(info);
    }
}

void onProgress(j_common_ptr info) {
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxScans) {
        failWith(info, "too many scans");
    }
}

// Owns one decompressor reading from an open input.
class JpegReader {
public:
    explicit JpegReader(PictureInput input) : m_input(std::move(input)) {
        m_info.err = jpeg_std_error(&m_err.base);
        m_err.base.error_exit = onError;
        m_err.base.emit_message = onMessage;
        m_progress.progress_monitor = onProgress;
        try {
            call([this] {
                jpeg_create_decompress(&m_info);
                m_info.progress = &m_progress;
                // Both sources fail alike on no data and end a short one with a warning.
                if (std::FILE* file = m_input.file()) {
                    jpeg_stdio_src(&m_info, file);
                } else {
                    jpeg_mem_src(&m_info, m_input.memory().data(),
                                 static_cast<unsigned long>(m_input.memory().size()));
                }
            });
        } catch (...) {
            jpeg_destroy_decompress(&m_info);  // safe on a half-made one
            throw;
        }
    }
    ~JpegReader() { jpeg_destroy_decompress(&m_info); }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    jpeg_decompress_struct& info() { return m_info; }
    const std::filesystem::path& file() const { return m_input.name(); }

    // Runs libjpeg calls; a fatal error or a data-losing warning comes back here by longjmp and
    // is thrown from this frame. So the calls may hold no object with a destructor.
    template <typename Calls>
    void call(Calls calls) {
        if (!tryCall(calls)) {
            throw pictureError(file(), m_err.message);
        }
    }

    // Reads the header and checks what it declares.
    void readHeader() {
        call([this] { jpeg_read_header(&m_info, TRUE); });
        // With room for one CMYK row besides the raster.
        checkPictureSize(file(), m_info.image_width, m_info.image_height,
                         static_cast<std::uint64_t>(m_info.image_width) * 4);
        switch (m_info.num_components) {
            case 1:
            case 3:
            case 4:
                break;
            default:
                throw pictureError(file(), "unsupported number of colour components (" +
                                               std::to_string(m_info.num_components) + ")");
        }
    }

private:
    template <typename Calls>
    bool tryCall(Calls& calls) {
        if (setjmp(m_err.jump) != 0) {
            return false;
        }
        calls();
        return true;
    }

    PictureInput m_input;
    jpeg_decompress_struct m_info{};
    JpegErrorManager m_err{};
    jpeg_progress_mgr m_progress{};
};

class JpegRows : public PictureRows {
public:
    explicit JpegRows(PictureInput input) : m_reader(std::move(input)) {
        jpeg_decompress_struct& info = m_reader.info();
        m_reader.readHeader();

        m_cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
        // Adobe writes CMYK inverted (and YCCK only comes with Adobe's marker).
        m_inverted = info.saw_Adobe_marker;
        info.out_color_space = m_cmyk ? JCS_CMYK : JCS_RGB;

        m_width = static_cast<int>(info.image_width);
        m_height = static_cast<int>(info.image_height);
        const std::uint64_t rasterBytes =
            Raster::strideFor(m_width) * static_cast<std::uint64_t>(m_height);
        // Progressive files keep all coefficients; libjpeg fails instead of going past this.
        const std::uint64_t spare = pictureMemoryLimit() - rasterBytes;
        info.mem->max_memory_to_use =
            static_cast<long>(std::min<std::uint64_t>(spare, static_cast<std::uint64_t>(LONG_MAX)));

        m_reader.call([&] { jpeg_start_decompress(&info); });
        if (info.output_width != info.image_width || info.output_height != info.image_height ||
            info.output_components != (m_cmyk ? 4 : 3)) {
            throw pictureError(m_reader.file(), "unexpected decoder output");
        }
        if (m_cmyk) {
            m_line.resize(static_cast<std::size_t>(m_width) * 4);
        }
    }

    int width() const override { return m_width; }
    int height() const override { return m_height; }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        jpeg_decompress_struct& info = m_reader.info();
        if (!m_cmyk) {
            for (int done = 0; done < count;) {
                JSAMPROW rows[4];
                const int n = std::min(4, count - done);
                for (int i = 0; i < n; ++i) {
                    rows[i] = first + static_cast<std::size_t>(done + i) * stride;
                }
                JDIMENSION got = 0;
                m_reader.call(
                    [&] { got = jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(n)); });
                if (got == 0) {
                    throw pictureError(m_reader.file(), "the data ends early");
                }
                done += static_cast<int>(got);
            }
            return;
        }
        for (int y = 0; y < count; ++y) {
            JSAMPROW rows[1] = {m_line.data()};
            m_reader.call([&] { jpeg_read_scanlines(&info, rows, 1); });
            std::uint8_t* out = first + static_cast<std::size_t>(y) * stride;
            for (int x = 0; x < m_width; ++x) {
                const JSAMPLE* p = &m_line[static_cast<std::size_t>(x) * 4];
                unsigned c = p[0], m = p[1], yl = p[2], k = p[3];
                if (!m_inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    yl = 255 - yl;
                    k = 255 - k;
                }
                // Now each value is the amount of white left: 255 - ink.
                out[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
                out[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
                out[2] = static_cast<std::uint8_t>((yl * k + 127) / 255);
                out += 3;
            }
        }
    }

private:
    JpegReader m_reader;
    bool m_cmyk = false;
    bool m_inverted = false;
    int m_width = 0;
    int m_height = 0;
    std::vector<JSAMPLE> m_line;
};

}  // namespace

std::unique_ptr<PictureRows> openJpegRows(PictureInput input) {
    return std::make_unique<JpegRows>(std::move(input));
}

PictureSize readJpegSize(PictureInput input) {
    JpegReader reader(std::move(input));
    reader.readHeader();
    return {static_cast<int>(reader.info().image_width),
            static_cast<int>(reader.info().image_height)};
}

}  // namespace tessellor::codecs
