/*
 * Encodes rows of pixels as an LZW-compressed TIFF, with libtiff doing its file access through
 * callbacks onto an OutputFile. The constructor opens the handle and sets the tags, `add` gathers
 * rows into a strip buffer that is written each time it fills, and `finish` writes the remainder
 * and flushes. `finish` has to be called for a complete file, because destroying the encoder
 * refuses further writes. The callbacks and the encoder share one `Client`, through which an
 * exception raised in a callback waits until libtiff's C code has returned.
 */
#include "tiff_encoder.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/error.h"
#include "codecs/library_boundary.h"

namespace tessellor::codecs {

namespace {

// Target size of a strip before compression; a row larger than this still gets a strip of its own.
constexpr std::size_t kStripBytes = 64 * 1024;

// What libtiff's callbacks share with the encoder. A failing write is kept in `failure` and
// reported to libtiff as its error, and thrown once libtiff has returned.
struct Client {
    OutputFile* out = nullptr;
    CallbackFailure failure;
    std::string message;     // libtiff's first error message
    bool abandoned = false;  // cleaning up after a failure: write nothing more
};

Client& clientOf(thandle_t handle) {
    return *static_cast<Client*>(handle);
}

// The file is opened for writing only, so a read is answered with an error.
tmsize_t readProc(thandle_t, void*, tmsize_t) {
    return -1;
}

// A negative size is refused before the cast, which would turn it into a huge unsigned count. An
// exception from `write` is held in `failure`, as it must not unwind through libtiff's C frames.
tmsize_t writeProc(thandle_t handle, void* data, tmsize_t size) {
    Client& client = clientOf(handle);
    if (client.abandoned || size < 0) {
        return -1;
    }
    const bool written =
        client.failure.keep([&] { client.out->write(data, static_cast<std::size_t>(size)); });
    return written ? size : -1;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    Client& client = clientOf(handle);
    // Stays -1, libtiff's sign of a failed seek, when the client is abandoned or `seek` throws.
    toff_t position = static_cast<toff_t>(-1);
    if (!client.abandoned) {
        client.failure.keep(
            [&] { position = client.out->seek(static_cast<std::int64_t>(offset), whence); });
    }
    return position;
}

int closeProc(thandle_t) {
    return 0;
}  // the OutputFile is closed by its owner

toff_t sizeProc(thandle_t handle) {
    Client& client = clientOf(handle);
    toff_t size = 0;
    client.failure.keep([&] { size = client.out->size(); });
    return size;
}

// Returning 0 tells libtiff that the file cannot be memory-mapped.
int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void unmapProc(thandle_t, void*, toff_t) {}

// Keeps the first message only, since later ones tend to be consequences of it, and cuts it to 511
// characters. The non-zero result stops libtiff from going on to its global handler, which would
// print to stderr.
int errorHandler(TIFF*, void* userData, const char*, const char* format, va_list args) {
    auto& client = *static_cast<Client*>(userData);
    if (client.message.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        client.message = text;
    }
    return 1;
}

int warningHandler(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

struct TiffCloser {
    void operator()(TIFF* tif) const {
        // After a successful flush nothing is left to write; after a failure nothing may be.
        clientOf(TIFFClientdata(tif)).abandoned = true;
        TIFFClose(tif);
    }
};

// An exception kept from a callback goes first, being the cause of whatever libtiff reported after
// it; libtiff's own message is used only when there is none.
[[noreturn]] void throwFailure(const Client& client) {
    client.failure.rethrowIfAny();
    throw base::Error("TIFF error: " + (client.message.empty()
                                            ? std::string("cannot write the image")
                                            : client.message));
}

class TiffRowEncoder : public RowEncoder {
public:
    TiffRowEncoder(const PictureSpec& spec, OutputFile& out) : m_height(spec.height) {
        const int width = spec.width;
        const int height = spec.height;
        const PixelFormat format = spec.format;
        if (width <= 0 || height <= 0) {
            throw base::Error("A TIFF image cannot be " + std::to_string(width) + " x " +
                              std::to_string(height) + " pixels");
        }
        m_client.out = &out;

        std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
        if (!options) {
            throw std::bad_alloc();
        }
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), errorHandler, &m_client);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), warningHandler, &m_client);

        m_tif.reset(TIFFClientOpenExt(out.path().c_str(), "w", &m_client, readProc, writeProc,
                                      seekProc, closeProc, sizeProc, mapProc, unmapProc,
                                      options.get()));
        if (!m_tif) {
            throwFailure(m_client);
        }

        // Widened before multiplying, so that the product is not computed in int.
        m_rowBytes = static_cast<std::size_t>(width) * format.bytesPerPixel();
        // With rows of 3000 bytes, 65536 / 3000 gives 21 rows a strip. Rows of 90000 bytes give 0,
        // raised to 1, and a picture of 10 rows caps the strip at 10.
        m_rowsPerStrip =
            static_cast<int>(std::clamp<std::size_t>(kStripBytes / m_rowBytes, 1, height));
        TIFF* t = m_tif.get();
        // Compression comes before the predictor because libtiff knows the predictor tag only once
        // the LZW codec is chosen. The casts matter too: TIFFSetField is variadic and reads these
        // arguments as 32-bit values. All tags are set before the first strip, after which libtiff
        // refuses to change most of them.
        const bool tagsSet =
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) &&
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, format.bits) &&
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, format.channels) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                         format.grey() ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
            TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(m_rowsPerStrip));
        if (!tagsSet || !setDetails(spec)) {
            throwFailure(m_client);
        }
        // libtiff wants each strip contiguous and the predictor rewrites it, so rows are
        // copied one strip at a time rather than handed over from the view.
        m_strip.resize(m_rowBytes * static_cast<std::size_t>(m_rowsPerStrip));
    }

    void add(RasterView rows) override {
        // Compared by subtraction so that the sum cannot overflow; a batch that is too tall is
        // refused before any of its rows is copied.
        if (rows.height > m_height - m_rowsAdded) {
            throw base::Error("A TIFF image of " + std::to_string(m_height) +
                              " rows was given more");
        }
        m_rowsAdded += rows.height;
        for (int y = 0; y < rows.height; ++y) {
            std::memcpy(m_strip.data() + static_cast<std::size_t>(m_rowsInStrip) * m_rowBytes,
                        rows.row(y), m_rowBytes);
            // Batches need not line up with strips: at 21 rows a strip, a first batch of 50 writes
            // two strips and leaves 8 rows waiting for the next call or `finish`.
            if (++m_rowsInStrip == m_rowsPerStrip) {
                writeStrip();
            }
        }
    }

    void finish() override {
        if (m_rowsAdded != m_height) {
            throw base::Error("A TIFF image of " + std::to_string(m_height) + " rows was given " +
                              std::to_string(m_rowsAdded));
        }
        if (m_rowsInStrip > 0) {
            writeStrip();
        }
        // The flush also writes the directory holding the tags. A kept failure counts even if
        // libtiff reports success.
        if (!TIFFFlush(m_tif.get()) || m_client.failure) {
            throwFailure(m_client);
        }
    }

private:
    // Alpha, colour profile and resolution; plain tiles state their orientation as they always
    // have, tiles with details state none, as nothing of theirs is to be turned.
    bool setDetails(const PictureSpec& spec) {
        TIFF* t = m_tif.get();
        if (spec.format.alpha()) {
            // Unassociated alpha means that the colour samples are not multiplied by it.
            const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            if (!TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra)) {
                return false;
            }
        }
        const PictureMetadata* metadata = spec.metadata;
        if (!metadata) {
            return TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) != 0;
        }
        if (!metadata->iccProfile.empty() &&
            !TIFFSetField(t, TIFFTAG_ICCPROFILE,
                          static_cast<std::uint32_t>(metadata->iccProfile.size()),
                          metadata->iccProfile.data())) {
            return false;
        }
        if (metadata->resolution) {
            return TIFFSetField(t, TIFFTAG_XRESOLUTION, metadata->resolution->x) &&
                   TIFFSetField(t, TIFFTAG_YRESOLUTION, metadata->resolution->y) &&
                   TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        return true;
    }

    void writeStrip() {
        // Counts only the rows filled, so a shorter last strip does not carry stale rows from the
        // one before.
        const auto bytes =
            static_cast<tmsize_t>(m_rowBytes * static_cast<std::size_t>(m_rowsInStrip));
        if (TIFFWriteEncodedStrip(m_tif.get(), m_nextStrip, m_strip.data(), bytes) < 0) {
            throwFailure(m_client);
        }
        ++m_nextStrip;
        m_rowsInStrip = 0;
    }

    Client m_client;  // before the handle, which reports to it until closed
    std::unique_ptr<TIFF, TiffCloser> m_tif;
    int m_height;
    int m_rowsAdded = 0;
    std::size_t m_rowBytes = 0;
    int m_rowsPerStrip = 1;
    int m_rowsInStrip = 0;
    std::uint32_t m_nextStrip = 0;
    std::vector<std::uint8_t> m_strip;
};

}  // namespace

// The encoder keeps a pointer to `out`, which must therefore outlive it; `spec` is read during
// construction only.
std::unique_ptr<RowEncoder> startTiff(const PictureSpec& spec, OutputFile& out,
                                      const EncoderOptions& /*options: lossless*/) {
    return std::make_unique<TiffRowEncoder>(spec, out);
}

void encodeTiff(RasterView tile, OutputFile& out) {
    // The encoder is a temporary destroyed at the end of this statement, so the TIFF handle is
    // gone before the caller gets `out` back.
    encodeWhole(*startTiff({tile.width, tile.height, tile.format}, out), tile);
}

}  // namespace tessellor::codecs
