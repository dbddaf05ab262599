#include "codecs/tiff_decoder.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codecs/decode_support.h"

namespace tessellor::codecs {

namespace {

// Rows of 32-bit pixels that libtiff's RGBA interface fills at a time; whole strips or tiles
// are read at once unless that would take more than this.
constexpr std::uint64_t kMaxBandBytes = 16u << 20;
// A strip or tile that decodes to more than this is made only once its data has shown that it
// fills it.
constexpr std::uint64_t kUnprovenBytes = 16u << 20;

// libtiff reports through these instead of stderr; the first error is the one shown.
struct TiffMessages {
    std::string error;
};

int onError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->error = text;
        (void)module;
    }
    return 1;
}

// Warnings are mostly benign (unknown tags, odd counts), but an I/O error while reading a tag
// means the file ends early and libtiff would go on without the tag (a palette turning grey).
int onWarning(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (messages->error.empty() && std::strstr(text, "IO error") != nullptr) {
        messages->error = text;
    }
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};

// A picture in memory as libtiff reads a file: a position that may pass the end, and the bytes
// handed out as a mapped file, so that libtiff takes the same paths as for a real one.
struct MemoryFile {
    std::span<const std::uint8_t> bytes;
    std::uint64_t position = 0;
};

tmsize_t readMemory(thandle_t handle, void* out, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0 || file->position >= file->bytes.size()) {
        return 0;
    }
    const auto count = static_cast<tmsize_t>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(size), file->bytes.size() - file->position));
    std::memcpy(out, file->bytes.data() + file->position, static_cast<std::size_t>(count));
    file->position += static_cast<std::uint64_t>(count);
    return count;
}

tmsize_t writeMemory(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    const std::uint64_t base = whence == SEEK_CUR   ? file->position
                               : whence == SEEK_END ? file->bytes.size()
                                                    : 0;
    std::uint64_t position = 0;
    if (__builtin_add_overflow(base, offset, &position) || position > INT64_MAX) {
        return static_cast<toff_t>(-1);
    }
    file->position = position;
    return position;
}

int closeMemory(thandle_t) {
    return 0;
}

toff_t sizeOfMemory(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->bytes.size();
}

int mapMemory(thandle_t handle, void** base, toff_t* size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->bytes.empty()) {
        return 0;  // as mmap fails on an empty file
    }
    // Opened for reading only: libtiff never writes through the mapping.
    *base = const_cast<std::uint8_t*>(file->bytes.data());
    *size = file->bytes.size();
    return 1;
}

void unmapMemory(thandle_t, void*, toff_t) {}

// An open TIFF positioned on its first directory, its size checked.
class TiffReader {
public:
    explicit TiffReader(PictureInput input) : m_input(std::move(input)) {
        const std::filesystem::path& file = m_input.name();
        std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
        if (!options) {
            throw pictureError(file, "out of memory");
        }
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &m_messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &m_messages);
        TIFFOpenOptionsSetMaxSingleMemAlloc(
            options.get(), static_cast<tmsize_t>(std::min<std::uint64_t>(
                               pictureMemoryLimit(), static_cast<std::uint64_t>(INT64_MAX))));
        if (std::FILE* stream = m_input.file()) {
            // libtiff owns a duplicate of the descriptor. Memory-mapped: without mapping,
            // libtiff 4.5 rejects uncompressed tiles whose size is not a multiple of 1 KiB.
            // It reads from the descriptor's offset, which the stream's measuring has moved.
            const int fd = dup(fileno(stream));
            if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) {
                if (fd >= 0) {
                    close(fd);
                }
                throw pictureError(file, "cannot open the file");
            }
            m_tiff.reset(TIFFFdOpenExt(fd, file.c_str(), "r", options.get()));
            if (!m_tiff) {
                close(fd);
            }
        } else {
            m_memory.bytes = m_input.memory();
            m_tiff.reset(TIFFClientOpenExt(file.c_str(), "r", &m_memory, readMemory, writeMemory,
                                           seekMemory, closeMemory, sizeOfMemory, mapMemory,
                                           unmapMemory, options.get()));
        }
        if (!m_tiff) {
            fail("not a readable TIFF file");
        }
        if (hasError()) {
            fail("damaged directory");
        }
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        if (TIFFGetField(m_tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
            TIFFGetField(m_tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1) {
            fail("the image size is missing");
        }
        m_width = width;
        m_height = height;
        checkPictureSize(file, m_width, m_height);
        checkPictureSize(file, m_width, m_height, bandRows() * 4 * m_width);
        char reason[1024] = "";
        if (TIFFRGBAImageOK(m_tiff.get(), reason) != 1) {
            fail(reason);
        }
    }
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;

    TIFF* tiff() const { return m_tiff.get(); }
    int width() const { return static_cast<int>(m_width); }
    int height() const { return static_cast<int>(m_height); }
    bool hasError() const { return !m_messages.error.empty(); }
    const std::filesystem::path& name() const { return m_input.name(); }
    std::uint64_t inputSize() const { return m_input.size(); }

    [[noreturn]] void fail(const std::string& fallback) const {
        throw pictureError(m_input.name(), m_messages.error.empty() ? fallback : m_messages.error);
    }

    // Rows to read at once: a whole number of strips or tiles where that stays small.
    std::uint64_t bandRows() const {
        std::uint32_t unit = 0;
        if (TIFFIsTiled(m_tiff.get())) {
            TIFFGetField(m_tiff.get(), TIFFTAG_TILELENGTH, &unit);
        } else {
            TIFFGetFieldDefaulted(m_tiff.get(), TIFFTAG_ROWSPERSTRIP, &unit);
        }
        std::uint64_t rows = std::clamp<std::uint64_t>(unit, 1, m_height);
        const std::uint64_t rowBytes = m_width * 4;
        if (rows * rowBytes > kMaxBandBytes) {
            // Keep a multiple of the chroma subsampling so that no band splits a block of rows.
            rows = std::max<std::uint64_t>(kMaxBandBytes / rowBytes / 4 * 4, 4);
            rows = std::min(rows, m_height);
        }
        return rows;
    }

private:
    PictureInput m_input;
    MemoryFile m_memory;
    TiffMessages m_messages;
    std::unique_ptr<TIFF, TiffCloser> m_tiff;
    std::uint64_t m_width = 0;
    std::uint64_t m_height = 0;
};

// Reads through libtiff's RGBA interface a band of whole strips or tiles at a time. A picture
// stored bottom-up is read from its last band back: libtiff turns each band the right way up.
class TiffRows : public PictureRows {
public:
    explicit TiffRows(PictureInput input) : m_reader(std::move(input)) {
        m_width = m_reader.width();
        m_height = m_reader.height();
        char reason[1024] = "";
        if (TIFFRGBAImageBegin(&m_image, m_reader.tiff(), 1, reason) != 1) {
            m_reader.fail(reason);
        }
        m_imageStarted = true;
        m_image.req_orientation = ORIENTATION_TOPLEFT;

        m_bottomUp = m_image.orientation == ORIENTATION_BOTLEFT ||
                     m_image.orientation == ORIENTATION_BOTRIGHT ||
                     m_image.orientation == ORIENTATION_LEFTBOT ||
                     m_image.orientation == ORIENTATION_RIGHTBOT;
        m_straightAlpha = (m_image.photometric == PHOTOMETRIC_MINISBLACK ||
                           m_image.photometric == PHOTOMETRIC_MINISWHITE) &&
                          m_image.alpha == EXTRASAMPLE_UNASSALPHA;
        m_bandRows = static_cast<int>(m_reader.bandRows());
        // The planes the RGBA interface reads: one when interleaved, else colour then alpha.
        if (m_image.isContig == 0) {
            const bool grey = m_image.photometric == PHOTOMETRIC_MINISWHITE ||
                              m_image.photometric == PHOTOMETRIC_MINISBLACK ||
                              m_image.photometric == PHOTOMETRIC_PALETTE;
            m_planes = static_cast<std::uint16_t>((grey ? 1 : 3) + (m_image.alpha != 0 ? 1 : 0));
        }
        proveFirstUnits();
        m_pixels.resize(static_cast<std::size_t>(m_width) * m_bandRows);
    }
    ~TiffRows() override {
        if (m_imageStarted) {
            TIFFRGBAImageEnd(&m_image);
        }
    }
    TiffRows(const TiffRows&) = delete;
    TiffRows& operator=(const TiffRows&) = delete;

    int width() const override { return m_width; }
    int height() const override { return m_height; }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        for (int i = 0; i < count; ++i, ++m_next) {
            // Bands start at whole multiples of m_bandRows from the first stored row.
            const int stored = m_bottomUp ? m_height - 1 - m_next : m_next;
            if (stored < m_bandTop || stored >= m_bandTop + m_loadedRows) {
                m_bandTop = stored - stored % m_bandRows;
                m_loadedRows = loadBand(m_bandTop);
            }
            const int bandRow =
                m_bottomUp ? m_next - (m_height - m_bandTop - m_loadedRows) : m_next - m_bandTop;
            convertRow(bandRow, first + static_cast<std::size_t>(i) * stride);
        }
    }

private:
    // libtiff decodes a strip or tile into a buffer of the size the header gives it, made anew
    // for each band. Above kUnprovenBytes the first strip or tile of each plane read is decoded
    // first into a buffer that doubles only as its data fills it, so that a few bytes claiming
    // a huge strip fail before a buffer of that size is made.
    void proveFirstUnits() {
        TIFF* tiff = m_reader.tiff();
        const bool tiled = TIFFIsTiled(tiff) != 0;
        const tmsize_t unitBytes = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
        if (unitBytes <= 0 || static_cast<std::uint64_t>(unitBytes) <= kUnprovenBytes) {
            return;  // libtiff fails on a size it cannot compute
        }
        std::uint32_t unitRows = 0;
        if (tiled) {
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unitRows);
        } else {
            TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unitRows);
            unitRows = std::min<std::uint32_t>(unitRows, static_cast<std::uint32_t>(m_height));
        }
        for (std::uint16_t plane = 0; plane < m_planes; ++plane) {
            proveUnit(
                tiled ? TIFFComputeTile(tiff, 0, 0, 0, plane) : TIFFComputeStrip(tiff, 0, plane),
                tiled, unitRows);
        }
    }

    void proveUnit(std::uint32_t unit, bool tiled, std::uint32_t unitRows) {
        TIFF* tiff = m_reader.tiff();
        const auto bytesFor = [&](std::uint32_t rows) {
            return tiled ? TIFFVTileSize(tiff, rows) : TIFFVStripSize(tiff, rows);
        };
        const tmsize_t unitBytes = bytesFor(unitRows);
        if (unitBytes > 0 && static_cast<std::uint64_t>(unitBytes) > pictureMemoryLimit()) {
            return;  // libtiff refuses to make it
        }
        // Whole blocks of rows, whatever the chroma subsampling.
        constexpr std::uint32_t kBlock = 16;
        const tmsize_t blockBytes = bytesFor(kBlock);
        if (blockBytes <= 0) {
            m_reader.fail("damaged image data");
        }
        std::uint64_t rows = (kUnprovenBytes / static_cast<std::uint64_t>(blockBytes) + 1) * kBlock;
        for (;;) {
            rows = std::min<std::uint64_t>(rows, unitRows);
            const tmsize_t bytes = bytesFor(static_cast<std::uint32_t>(rows));
            if (bytes <= 0) {
                m_reader.fail("damaged image data");
            }
            const std::unique_ptr<std::uint8_t[]> buffer(
                new std::uint8_t[static_cast<std::size_t>(bytes)]);
            const tmsize_t got = tiled ? TIFFReadEncodedTile(tiff, unit, buffer.get(), bytes)
                                       : TIFFReadEncodedStrip(tiff, unit, buffer.get(), bytes);
            if (got != bytes || m_reader.hasError()) {
                m_reader.fail("damaged image data");
            }
            if (rows == unitRows) {
                return;
            }
            rows *= 2;
        }
    }

    // libtiff tells of a strip or tile that starts past the end of the data with a byte count
    // that wrapped around; this says it plainly.
    void checkBandInData(int top, int rows) const {
        TIFF* tiff = m_reader.tiff();
        const std::uint64_t size = m_reader.inputSize();
        const bool tiled = TIFFIsTiled(tiff) != 0;
        const auto bottom = static_cast<std::uint32_t>(top + rows - 1);
        for (std::uint16_t plane = 0; plane < m_planes; ++plane) {
            // Tiles are numbered row by row, so a band's tile rows are one run of numbers.
            const std::uint32_t first = tiled ? TIFFComputeTile(tiff, 0, top, 0, plane)
                                              : TIFFComputeStrip(tiff, top, plane);
            const std::uint32_t last =
                tiled ? TIFFComputeTile(tiff, static_cast<std::uint32_t>(m_width - 1), bottom, 0,
                                        plane)
                      : TIFFComputeStrip(tiff, bottom, plane);
            for (std::uint32_t unit = first; unit <= last; ++unit) {
                if (TIFFGetStrileByteCount(tiff, unit) > 0 &&
                    TIFFGetStrileOffset(tiff, unit) >= size) {
                    throw pictureError(m_reader.name(), std::string("the data ends before ") +
                                                            (tiled ? "tile " : "strip ") +
                                                            std::to_string(unit));
                }
            }
        }
    }

    // Reads the band of stored rows from `top` into m_pixels, the right way up; returns its
    // number of rows.
    int loadBand(int top) {
        const int rows = std::min(m_bandRows, m_height - top);
        checkBandInData(top, rows);
        m_image.row_offset = top;
        m_image.col_offset = 0;
        if (TIFFRGBAImageGet(&m_image, m_pixels.data(), static_cast<std::uint32_t>(m_width),
                             static_cast<std::uint32_t>(rows)) != 1 ||
            m_reader.hasError()) {
            m_reader.fail("damaged image data");
        }
        return rows;
    }

    // The RGBA interface hands out premultiplied alpha, also for unassociated alpha, except for
    // grey with alpha, which it passes through as stored.
    void convertRow(int bandRow, std::uint8_t* out) const {
        const std::uint32_t* in = &m_pixels[static_cast<std::size_t>(bandRow) * m_width];
        for (int x = 0; x < m_width; ++x, out += 3) {
            const std::uint32_t p = in[x];
            const auto alpha = static_cast<std::uint8_t>(TIFFGetA(p));
            const auto r = static_cast<std::uint8_t>(TIFFGetR(p));
            const auto g = static_cast<std::uint8_t>(TIFFGetG(p));
            const auto b = static_cast<std::uint8_t>(TIFFGetB(p));
            if (m_straightAlpha) {
                out[0] = blendOverWhite(r, alpha);
                out[1] = blendOverWhite(g, alpha);
                out[2] = blendOverWhite(b, alpha);
            } else {
                out[0] = premultipliedOverWhite(r, alpha);
                out[1] = premultipliedOverWhite(g, alpha);
                out[2] = premultipliedOverWhite(b, alpha);
            }
        }
    }

    TiffReader m_reader;
    TIFFRGBAImage m_image{};
    bool m_imageStarted = false;
    int m_width = 0;
    int m_height = 0;
    bool m_straightAlpha = false;
    int m_bandRows = 1;
    std::uint16_t m_planes = 1;
    std::vector<std::uint32_t> m_pixels;
    int m_bandTop = 0;
    int m_loadedRows = 0;
    int m_next = 0;  // next row to hand out
    bool m_bottomUp = false;
};

}  // namespace

std::unique_ptr<PictureRows> openTiffRows(PictureInput input) {
    return std::make_unique<TiffRows>(std::move(input));
}

PictureSize readTiffSize(PictureInput input) {
    const TiffReader reader(std::move(input));
    return {reader.width(), reader.height()};
}

}  // namespace tessellor::codecs
