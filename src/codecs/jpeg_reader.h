#pragma once

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "codecs/decode_support.h"
#include "codecs/exif.h"
#include "codecs/library_boundary.h"
#include "codecs/picture_metadata.h"

namespace tessellor::codecs {

struct JpegErrorManager {
    jpeg_error_mgr base;  // first, so that libjpeg's pointer is also ours
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool outOfMemory = false;  // the library found no memory: not the file's fault
};

// The reader's handlers: fatal errors and data-losing warnings leave by longjmp with their text;
// a file of too many scans fails.
[[noreturn]] void jpegReadError(j_common_ptr info);
// Leaves the reader's call with `text` as its failure, as a fatal error does.
[[noreturn]] void failWith(j_common_ptr info, const char* text);
void jpegReadMessage(j_common_ptr info, int level);
void jpegReadProgress(j_common_ptr info);

// Owns one decompressor reading from an open input.
class JpegReader {
public:
    explicit JpegReader(PictureInput input) : m_input(std::move(input)) {
        m_info.err = jpeg_std_error(&m_err.base);
        m_err.base.error_exit = jpegReadError;
        m_err.base.emit_message = jpegReadMessage;
        m_progress.progress_monitor = jpegReadProgress;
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
    const jpeg_decompress_struct& info() const { return m_info; }
    const std::filesystem::path& file() const { return m_input.name(); }

    // Runs libjpeg calls; a fatal error or a data-losing warning comes back here by longjmp and
    // is thrown from this frame. So the calls may hold no object with a destructor.
    template <typename Calls>
    void call(Calls calls) {
        if (!runGuarded(m_err.jump, calls)) {
            if (m_err.outOfMemory) {
                throwOutOfMemory();
            }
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
        if (m_info.num_components == 3 && m_info.jpeg_color_space == JCS_YCbCr) {
            const jpeg_component_info* c = m_info.comp_info;
            const auto usual = [](int factor) { return factor == 1 || factor == 2; };
            if (usual(c[0].h_samp_factor) && usual(c[0].v_samp_factor) && c[1].h_samp_factor == 1 &&
                c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1) {
                metadata.chromaSampling = ChromaSampling{c[0].h_samp_factor, c[0].v_samp_factor};
            }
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
        const std::uint64_t scanData = scanDataOffset();  // before the input moves
        // Nearly every file ends in its EOI; only the others are walked.
        if (endsWithEndOfImage()) {
            return;
        }
        walkToEndOfImage(scanData, 0, [](std::span<const std::uint8_t>) {});
    }

    // After readHeader: hands `segment` the contents of each segment of `marker` that follows
    // the first scan's header, walking the data to its EOI as checkEndOfImage does (and throwing
    // as it does). The reader reads no coefficients nor rows after it.
    template <typename Segment>
    void forEachSegmentAfterFirstScan(std::uint8_t marker, Segment segment) {
        walkToEndOfImage(scanDataOffset(), marker, segment);
    }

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

private:
    // Where the first scan's data starts: what libjpeg has read less what it holds unread.
    std::uint64_t scanDataOffset() {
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
        return scanData;
    }

    bool endsWithEndOfImage() {
        std::uint8_t tail[2];
        return m_input.size() >= 2 && m_input.seek(m_input.size() - 2) &&
               m_input.read(tail, 2) == 2 && tail[0] == 0xFF && tail[1] == JPEG_EOI;
    }

    // Entropy-coded data holds 0xFF only as FF 00 or a restart marker; any other marker ends
    // it. Segments between scans are skipped by their lengths, but those of `keptMarker`, which
    // go to `kept`; stray bytes before a marker pass as libjpeg lets them pass.
    template <typename Kept>
    void walkToEndOfImage(std::uint64_t scanData, std::uint8_t keptMarker, Kept kept) {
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
            if (code == keptMarker && keptMarker != 0) {
                std::vector<std::uint8_t> contents(bytes - 2);
                if (!in.read(contents.data(), contents.size())) {
                    throw pictureError(file(), kCutShort);
                }
                kept(std::span<const std::uint8_t>(contents));
            } else if (!in.skip(bytes - 2)) {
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

}  // namespace tessellor::codecs
