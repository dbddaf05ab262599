#include "codecs/jpeg_decoder.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
// after jpeglib.h: which warnings exist depends on its configuration
#include <jerror.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "codecs/colour_profile.h"
#include "codecs/decode_support.h"
#include "codecs/exif.h"
#include "codecs/library_boundary.h"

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
    if (info->err->msg_code == JERR_NO_BACKING_STORE && info->is_decompressor) {
        // The coefficients of a multi-scan file outgrew max_memory_to_use.
        const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
        std::snprintf(text, sizeof text, "it declares %u x %u pixels, too large to load",
                      decompress->image_width, decompress->image_height);
    } else {
        (*info->err->format_message)(info, text);
    }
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
                // EXIF (orientation) and the colour profile's chunks.
                jpeg_save_markers(&m_info, JPEG_APP0 + 1, 0xFFFF);
                jpeg_save_markers(&m_info, JPEG_APP0 + 2, 0xFFFF);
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
        if (!runGuarded(m_err.jump, calls)) {
            throw pictureError(file(), m_err.message);
        }
    }

    // Reads the header and checks what it declares.
    void readHeader() {
        bool multipleScans = false;
        call([&] {
            jpeg_read_header(&m_info, TRUE);
            multipleScans = jpeg_has_multiple_scans(&m_info);
        });
        // With room for one CMYK row besides the raster, and for the coefficients of the whole
        // picture that a progressive (multi-scan) file is decoded through.
        std::uint64_t working = static_cast<std::uint64_t>(m_info.image_width) * 4;
        if (multipleScans) {
            working += coefficientBytes();
        }
        checkPictureSize(file(), m_info.image_width, m_info.image_height, working);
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

    // After readHeader: the orientation the first EXIF block states.
    int orientation() const {
        for (jpeg_saved_marker_ptr m = m_info.marker_list; m; m = m->next) {
            if (m->marker == JPEG_APP0 + 1) {
                const int stated = jpegExifOrientation({m->data, m->data_length});
                if (stated != 1) {
                    return stated;
                }
            }
        }
        return 1;
    }

    // After readHeader: what the picture carries besides its pixels.
    PictureMetadata metadata() {
        PictureMetadata metadata;
        metadata.orientation = orientation();
        JOCTET* profile = nullptr;
        unsigned int length = 0;
        // A broken chain of profile chunks only warns, and leaves no profile.
        if (jpeg_read_icc_profile(&m_info, &profile, &length) && profile) {
            metadata.iccProfile.assign(profile, profile + length);
            std::free(profile);
        }
        if (m_info.saw_JFIF_marker && m_info.X_density > 0 && m_info.Y_density > 0 &&
            (m_info.density_unit == 1 || m_info.density_unit == 2)) {
            const auto perInch = [&](double value) {
                return m_info.density_unit == 1 ? value : perInchFromPerCentimetre(value);
            };
            metadata.resolution = Resolution{perInch(m_info.X_density), perInch(m_info.Y_density)};
        }
        // Cameras state it in EXIF alone.
        for (jpeg_saved_marker_ptr m = m_info.marker_list; m && !metadata.resolution; m = m->next) {
            if (m->marker == JPEG_APP0 + 1) {
                metadata.resolution = jpegExifResolution({m->data, m->data_length});
            }
        }
        return metadata;
    }

    // After readHeader: throws unless the data after the first scan's header runs to an EOI
    // marker, checked without decoding. What follows the EOI (a phone's trailer, a second
    // picture) is not looked at.
    void checkEndOfImage() {
        std::uint64_t scanData = 0;
        const std::uint64_t buffered = m_info.src->bytes_in_buffer;
        if (std::FILE* stream = m_input.file()) {
            const off_t consumed = ftello(stream);
            if (consumed < 0) {
                throw pictureError(file(), std::strerror(errno));
            }
            scanData = static_cast<std::uint64_t>(consumed) - buffered;
        } else {
            scanData = m_input.memory().size() - buffered;
        }
        // Nearly every file ends in its EOI; only the others are walked.
        if (endsWithEndOfImage()) {
            return;
        }
        walkToEndOfImage(scanData);
    }

private:
    // What libjpeg's coefficient controller asks for, each component padded to whole MCUs.
    std::uint64_t coefficientBytes() const {
        std::uint64_t total = 0;
        for (int i = 0; i < m_info.num_components; ++i) {
            const jpeg_component_info& component = m_info.comp_info[i];
            const auto roundUp = [](std::uint64_t value, int step) {
                const auto s = static_cast<std::uint64_t>(std::max(step, 1));
                return (value + s - 1) / s * s;
            };
            total += roundUp(component.width_in_blocks, component.h_samp_factor) *
                     roundUp(component.height_in_blocks, component.v_samp_factor) * sizeof(JBLOCK);
        }
        return total;
    }

    bool endsWithEndOfImage() {
        std::uint8_t tail[2];
        return m_input.size() >= 2 && m_input.seek(m_input.size() - 2) &&
               m_input.read(tail, 2) == 2 && tail[0] == 0xFF && tail[1] == JPEG_EOI;
    }

    // Entropy-coded data holds 0xFF only as FF 00 or a restart marker; any other marker ends
    // it. Segments between scans are skipped by their lengths, and stray bytes before a marker
    // pass as libjpeg lets them pass.
    void walkToEndOfImage(std::uint64_t scanData) {
        ForwardReader in(m_input, scanData);
        const auto next = [&](std::uint8_t& out) {
            if (!in.byte(out)) {
                throw pictureError(file(), kCutShort);
            }
        };
        bool inScan = true;
        for (;;) {
            std::uint8_t code = 0;
            if (inScan) {
                const std::span<const std::uint8_t> ready = in.available();
                if (ready.empty()) {
                    throw pictureError(file(), kCutShort);
                }
                const auto* mark =
                    static_cast<const std::uint8_t*>(std::memchr(ready.data(), 0xFF, ready.size()));
                if (mark == nullptr) {
                    in.take(ready.size());
                    continue;
                }
                in.take(static_cast<std::size_t>(mark - ready.data()) + 1);
            } else {
                do {
                    next(code);
                } while (code != 0xFF);
            }
            do {
                next(code);
            } while (code == 0xFF);  // fill bytes
            if (code == 0x00 || (code >= JPEG_RST0 && code <= JPEG_RST0 + 7)) {
                continue;
            }
            inScan = false;
            if (code == JPEG_EOI) {
                return;
            }
            if (code == 0xD8 || code == 0x01) {
                continue;  // SOI, TEM: no length
            }
            std::uint8_t length[2];
            if (!in.read(length, 2)) {
                throw pictureError(file(), kCutShort);
            }
            const unsigned bytes = base::be16(length);
            if (bytes < 2) {
                throw pictureError(file(), "damaged JPEG data: a marker segment has a bad length");
            }
            if (!in.skip(bytes - 2)) {
                throw pictureError(file(), kCutShort);
            }
            inScan = code == 0xDA;  // SOS: its scan's data follows
        }
    }

    PictureInput m_input;
    jpeg_decompress_struct m_info{};
    JpegErrorManager m_err{};
    jpeg_progress_mgr m_progress{};
};

// The largest of libjpeg's DCT scales (1/8, 1/4, 1/2) at which the picture's longer side still
// reaches `coverSide`: the shorter side, scaled alike and rounded up, then covers its share too.
unsigned scaleDenominatorFor(const jpeg_decompress_struct& info, int coverSide) {
    const std::uint64_t longSide = std::max(info.image_width, info.image_height);
    for (const unsigned denominator : {8u, 4u, 2u}) {
        if (coverSide > 0 && longSide >= std::uint64_t{denominator} * coverSide) {
            return denominator;
        }
    }
    return 1;
}

class JpegRows : public PictureRows {
public:
    // With a `coverSide`, decoded at the smallest DCT scale that still covers it.
    explicit JpegRows(PictureInput input, int coverSide = 0) : m_reader(std::move(input)) {
        jpeg_decompress_struct& info = m_reader.info();
        m_reader.readHeader();
        info.scale_num = 1;
        info.scale_denom = scaleDenominatorFor(info, coverSide);

        m_metadata = m_reader.metadata();
        m_cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
        m_grey = info.jpeg_color_space == JCS_GRAYSCALE;
        // Adobe writes CMYK inverted (and YCCK only comes with Adobe's marker).
        m_inverted = info.saw_Adobe_marker;
        info.out_color_space = m_cmyk ? JCS_CMYK : m_grey ? JCS_GRAYSCALE : JCS_RGB;
        if (m_cmyk) {
            // Through its profile where it has one; the pixels are then sRGB and the profile,
            // which describes CMYK, goes.
            m_toRgb = CmykToRgb::fromProfile(m_metadata.iccProfile, m_inverted, 8);
            if (m_toRgb) {
                m_metadata.iccProfile.clear();
            }
        }

        m_reader.call([&] { jpeg_calc_output_dimensions(&info); });
        const JDIMENSION expectedWidth = info.output_width;
        const JDIMENSION expectedHeight = info.output_height;
        m_width = static_cast<int>(expectedWidth);
        m_height = static_cast<int>(expectedHeight);
        const std::uint64_t rasterBytes =
            Raster::strideFor(m_width) * static_cast<std::uint64_t>(m_height);
        // Progressive files keep all coefficients; libjpeg fails instead of going past this.
        const std::uint64_t spare = pictureMemoryLimit() - rasterBytes;
        info.mem->max_memory_to_use =
            static_cast<long>(std::min<std::uint64_t>(spare, static_cast<std::uint64_t>(LONG_MAX)));

        m_reader.call([&] { jpeg_start_decompress(&info); });
        if (info.output_width != expectedWidth || info.output_height != expectedHeight ||
            info.output_components != (m_cmyk   ? 4
                                       : m_grey ? 1
                                                : 3)) {
            throw pictureError(m_reader.file(), "unexpected decoder output");
        }
        if (m_cmyk) {
            m_line.resize(static_cast<std::size_t>(m_width) * 4);
        }
    }

    int width() const override { return m_width; }
    int height() const override { return m_height; }
    PixelFormat format() const override {
        return m_grey ? PixelFormat::grey8() : PixelFormat::rgb8();
    }
    const PictureMetadata& metadata() const override { return m_metadata; }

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
            if (m_toRgb) {
                m_toRgb->convert(m_line.data(), out, m_width);
                continue;
            }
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
    PictureMetadata m_metadata;
    std::unique_ptr<CmykToRgb> m_toRgb;
    bool m_cmyk = false;
    bool m_grey = false;
    bool m_inverted = false;
    int m_width = 0;
    int m_height = 0;
    std::vector<JSAMPLE> m_line;
};

}  // namespace

std::unique_ptr<PictureRows> openJpegRows(PictureInput input) {
    return std::make_unique<JpegRows>(std::move(input));
}

std::unique_ptr<PictureRows> openReducedJpegRows(PictureInput input, int coverSide) {
    return std::make_unique<JpegRows>(std::move(input), coverSide);
}

PictureSize readJpegSize(PictureInput input) {
    JpegReader reader(std::move(input));
    reader.readHeader();
    reader.checkEndOfImage();
    return {static_cast<int>(reader.info().image_width),
            static_cast<int>(reader.info().image_height), reader.orientation()};
}

}  // namespace tessellor::codecs
