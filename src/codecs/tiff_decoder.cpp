#include "codecs/tiff_decoder.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/decode_support.h"

namespace tessellor::codecs {

namespace {

// Rows of 32-bit pixels that libtiff's RGBA interface fills at a time; whole strips or tiles
// are read at once unless that would take more than this.
constexpr std::uint64_t kMaxBandBytes = 16u << 20;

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

// An open TIFF positioned on its first directory, its size checked.
class TiffReader {
public:
    explicit TiffReader(const std::filesystem::path& file) : m_file(file) {
        // Opening through our own helper gives the same message as the other formats for a
        // missing file; libtiff then owns a duplicate of the descriptor.
        FilePtr stream = openPictureFile(file);
        const int fd = dup(fileno(stream.get()));
        if (fd < 0) {
            throw pictureError(file, "cannot open the file");
        }
        std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
        if (!options) {
            close(fd);
            throw pictureError(file, "out of memory");
        }
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &m_messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &m_messages);
        TIFFOpenOptionsSetMaxSingleMemAlloc(
            options.get(), static_cast<tmsize_t>(std::min<std::uint64_t>(
                               pictureMemoryLimit(), static_cast<std::uint64_t>(INT64_MAX))));
        // Memory-mapped: without mapping, libtiff 4.5 rejects uncompressed tiles whose size is
        // not a multiple of 1 KiB.
        m_tiff.reset(TIFFFdOpenExt(fd, file.c_str(), "r", options.get()));
        if (!m_tiff) {
            close(fd);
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

    TIFF* tiff() const { return m_tiff.get(); }
    int width() const { return static_cast<int>(m_width); }
    int height() const { return static_cast<int>(m_height); }
    bool hasError() const { return !m_messages.error.empty(); }

    [[noreturn]] void fail(const std::string& fallback) const {
        throw pictureError(m_file, m_messages.error.empty() ? fallback : m_messages.error);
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
    std::filesystem::path m_file;
    TiffMessages m_messages;
    std::unique_ptr<TIFF, TiffCloser> m_tiff;
    std::uint64_t m_width = 0;
    std::uint64_t m_height = 0;
};

// Reads through libtiff's RGBA interface a band of whole strips or tiles at a time. A picture
// stored bottom-up comes out of each band upside down within the band, so it can only be read
// whole.
class TiffRows : public PictureRows {
public:
    explicit TiffRows(const std::filesystem::path& file) : m_reader(file) {
        m_width = m_reader.width();
        m_height = m_reader.height();
        char reason[1024] = "";
        if (TIFFRGBAImageBegin(&m_image, m_reader.tiff(), 1, reason) != 1) {
            m_reader.fail(reason);
        }
        m_imageStarted = true;
        m_image.req_orientation = ORIENTATION_TOPLEFT;

        const bool bottomUp = m_image.orientation == ORIENTATION_BOTLEFT ||
                              m_image.orientation == ORIENTATION_BOTRIGHT ||
                              m_image.orientation == ORIENTATION_LEFTBOT ||
                              m_image.orientation == ORIENTATION_RIGHTBOT;
        m_straightAlpha = (m_image.photometric == PHOTOMETRIC_MINISBLACK ||
                           m_image.photometric == PHOTOMETRIC_MINISWHITE) &&
                          m_image.alpha == EXTRASAMPLE_UNASSALPHA;
        m_bottomUp = bottomUp;
        m_bandRows = static_cast<int>(m_reader.bandRows());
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

    bool bottomUp() const { return m_bottomUp; }

    // The whole picture; for one stored bottom-up, each band is turned the right way up.
    Raster readWhole() {
        Raster raster(m_width, m_height);
        for (int top = 0; top < m_height; top += m_bandRows) {
            const int rows = loadBand(top);
            for (int y = 0; y < rows; ++y) {
                convertRow(y, raster.row(m_bottomUp ? m_height - top - rows + y : top + y));
            }
        }
        m_next = m_height;
        return raster;
    }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        for (int i = 0; i < count; ++i, ++m_next) {
            std::uint8_t* out = first + static_cast<std::size_t>(i) * stride;
            if (m_next >= m_bandTop + m_loadedRows) {
                m_bandTop = m_next;
                m_loadedRows = loadBand(m_next);
            }
            convertRow(m_next - m_bandTop, out);
        }
    }

private:
    // Reads the band of rows from `top` into m_pixels; returns its number of rows.
    int loadBand(int top) {
        const int rows = std::min(m_bandRows, m_height - top);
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
    std::vector<std::uint32_t> m_pixels;
    int m_bandTop = 0;
    int m_loadedRows = 0;
    int m_next = 0;  // next row to hand out
    bool m_bottomUp = false;
};

}  // namespace

std::unique_ptr<PictureRows> openTiffRows(const std::filesystem::path& file) {
    auto rows = std::make_unique<TiffRows>(file);
    if (rows->bottomUp()) {
        return rowsOf(rows->readWhole());
    }
    return rows;
}

Raster decodeTiff(const std::filesystem::path& file) {
    return readAllRows(*openTiffRows(file));
}

PictureSize readTiffSize(const std::filesystem::path& file) {
    TiffReader reader(file);
    return {reader.width(), reader.height()};
}

}  // namespace tessellor::codecs
