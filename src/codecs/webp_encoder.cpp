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

// A lossless bitstream of one colour: every prefix code has a single symbol, so its pixels take
// no bits. Exact whatever the quality asked, and written at once.
std::vector<std::uint8_t> oneColour(int width, int height, const std::uint8_t* pixel, bool alpha) {
    std::uint64_t bits = 0;
    int used = 0;
    const auto put = [&](std::uint64_t value, int count) {
        bits |= (value & ((std::uint64_t{1} << count) - 1)) << used;
        used += count;
    };
    const std::uint8_t a = alpha ? pixel[3] : 0xFF;
    put(static_cast<std::uint64_t>(width - 1), 14);
    put(static_cast<std::uint64_t>(height - 1), 14);
    put(a != 0xFF ? 1 : 0, 1);
    put(0, 3);  // version
    put(0, 3);  // no transform, no colour cache, no meta prefix codes
    std::vector<std::uint8_t> stream{0x2F};
    const auto flush = [&] {
        for (; used >= 8; used -= 8, bits >>= 8) {
            stream.push_back(static_cast<std::uint8_t>(bits));
        }
    };
    flush();
    for (const std::uint8_t symbol : {pixel[1], pixel[0], pixel[2], a}) {
        put(0b101, 3);  // a simple code of one 8-bit symbol
        put(symbol, 8);
        flush();
    }
    put(0b0001, 4);  // distances: one 1-bit symbol, 0
    if (used > 0) {
        put(0, 8 - used % 8);
    }
    flush();
    std::vector<std::uint8_t> file;
    const auto le32 = [&](std::size_t value) {
        for (int i = 0; i < 4; ++i) {
            file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    const std::size_t padded = stream.size() + stream.size() % 2;
    file.insert(file.end(), {'R', 'I', 'F', 'F'});
    le32(4 + 8 + padded);
    file.insert(file.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
    le32(stream.size());
    file.insert(file.end(), stream.begin(), stream.end());
    file.resize(file.size() + padded - stream.size());
    return file;
}

// libwebp takes the picture whole, so a tile is kept until its last row comes: a lossy tile as
// libwebp's YUV planes, filled a band at a time (two rows make a row of chroma), half the size of
// its RGB rows; a lossless one as its rows, turned into ARGB words at the end; rows of a picture
// held anyway stay where they are. A tile of one colour keeps nothing and is written as such.
class WebpEncoder : public RowEncoder {
public:
    WebpEncoder(const PictureSpec& spec, OutputFile& out, const EncoderOptions& options)
        : m_spec(spec),
          m_out(out),
          m_quality(options.encodingQuality()),
          m_stop(options.stop),
          m_rows(spec, "A WebP image"),
          m_flat(spec.format) {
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
        if (!WebPPictureInit(&m_picture)) {
            throw base::Error("WebP error: the library does not match");
        }
        m_picture.width = spec.width;
        m_picture.height = spec.height;
        m_picture.use_argb = m_lossless ? 1 : 0;
        m_ownedPicture.reset(&m_picture);
    }

    void add(RasterView rows) override {
        given(rows.height);
        if (m_lossless || m_rows.rowsAdded() > 0) {
            m_rows.add(rows);
        } else {
            addLossy(rows);
        }
    }

    void addHeld(RasterView rows) override {
        given(rows.height);
        if (m_lossless || m_rows.rowsAdded() > 0 || m_given == rows.height) {
            m_rows.addHeld(rows);
        } else {
            addLossy(rows);
        }
    }

    void finish() override {
        if (m_given != m_spec.height) {
            throw base::Error("A WebP image of " + std::to_string(m_spec.height) +
                              " rows was given " + std::to_string(m_given));
        }
        const std::uint8_t* flat = m_rows.rowsAdded() > 0 ? m_rows.uniformPixel()
                                   : m_flat.uniform()     ? m_flat.pixel()
                                                          : nullptr;
        if (flat != nullptr) {
            write(oneColour(m_spec.width, m_spec.height, flat, m_spec.format.alpha()));
            return;
        }
        if (m_rows.rowsAdded() > 0) {
            const RasterView rows = m_rows.rows();
            const int stride = static_cast<int>(rows.stride);
            if (!(m_spec.format.alpha() ? WebPPictureImportRGBA(&m_picture, rows.pixels, stride)
                                        : WebPPictureImportRGB(&m_picture, rows.pixels, stride))) {
                throw std::bad_alloc();
            }
            m_rows.release();
        } else if (m_pendingRows > 0) {
            importRows(m_pending.data(), m_pending.size(), 1);  // an odd last row
        }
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

        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        std::unique_ptr<WebPMemoryWriter, MemoryWriterClear> ownedWriter(&writer);
        m_picture.writer = WebPMemoryWrite;
        m_picture.custom_ptr = &writer;
        // A large lossless tile takes seconds: a stop is seen inside the library.
        if (m_stop) {
            m_picture.user_data = const_cast<std::atomic<bool>*>(m_stop);
            m_picture.progress_hook = [](int, const WebPPicture* picture) {
                return static_cast<const std::atomic<bool>*>(picture->user_data)->load() ? 0 : 1;
            };
        }
        if (!WebPEncode(&config, &m_picture)) {
            if (m_picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) {
                throw std::bad_alloc();
            }
            if (m_picture.error_code == VP8_ENC_ERROR_USER_ABORT) {
                throw base::Error("The WebP tile was stopped");
            }
            throw base::Error("WebP error #" + std::to_string(m_picture.error_code));
        }
        m_ownedPicture.reset();
        write({writer.mem, writer.mem + writer.size});
    }

private:
    void given(int rows) {
        if (rows > m_spec.height - m_given) {
            throw base::Error("A WebP image of " + std::to_string(m_spec.height) +
                              " rows was given more");
        }
        m_given += rows;
    }

    // Rows of one colour so far are only counted; once a row of another comes, they are made
    // and imported before it.
    void addLossy(RasterView rows) {
        const int before = m_flat.rows();
        const bool wasFlat = m_flat.uniform();
        if (m_flat.add(rows)) {
            return;
        }
        for (int done = 0; wasFlat && done < before;) {
            const RasterView flat = m_flat.repeated(m_spec.width, before - done);
            importBand(flat);
            done += flat.height;
        }
        importBand(rows);
    }

    // Converts rows to YUV as libwebp would for the whole tile: each pair of rows on its own,
    // so a pair split between two bands waits for its second row.
    void importBand(RasterView rows) {
        const std::size_t rowBytes =
            static_cast<std::size_t>(m_spec.width) * m_spec.format.bytesPerPixel();
        if (m_imported == 0 && m_pendingRows == 0) {
            m_picture.colorspace = m_spec.format.alpha() ? WEBP_YUV420A : WEBP_YUV420;
            if (!WebPPictureAlloc(&m_picture)) {
                throw std::bad_alloc();
            }
        }
        int first = 0;
        if (m_pendingRows > 0 && rows.height > 0) {
            m_pending.resize(2 * rowBytes);
            std::memcpy(m_pending.data() + rowBytes, rows.row(0), rowBytes);
            importRows(m_pending.data(), rowBytes, 2);
            m_pendingRows = 0;
            first = 1;
        }
        const int pairs = (rows.height - first) / 2;
        if (pairs > 0) {
            importRows(rows.row(first), rows.stride, 2 * pairs);
        }
        if ((rows.height - first) % 2 != 0) {
            m_pending.assign(rows.row(rows.height - 1), rows.row(rows.height - 1) + rowBytes);
            m_pendingRows = 1;
        }
    }

    // Imports `count` rows (even, or the tile's odd last one) below those imported already.
    void importRows(const std::uint8_t* first, std::size_t stride, int count) {
        WebPPicture band;
        if (!WebPPictureInit(&band)) {
            throw base::Error("WebP error: the library does not match");
        }
        band.width = m_spec.width;
        band.height = count;
        std::unique_ptr<WebPPicture, PictureFree> owned(&band);
        const int rowStride = static_cast<int>(stride);
        if (!(m_spec.format.alpha() ? WebPPictureImportRGBA(&band, first, rowStride)
                                    : WebPPictureImportRGB(&band, first, rowStride))) {
            throw std::bad_alloc();
        }
        const auto copyRows = [](const std::uint8_t* from, int fromStride, std::uint8_t* to,
                                 int toStride, int width, int rows) {
            for (int y = 0; y < rows; ++y) {
                std::memcpy(to + static_cast<std::ptrdiff_t>(y) * toStride,
                            from + static_cast<std::ptrdiff_t>(y) * fromStride,
                            static_cast<std::size_t>(width));
            }
        };
        const int chromaWidth = (m_spec.width + 1) / 2;
        const int chromaRows = (count + 1) / 2;
        const int chromaTop = m_imported / 2;
        copyRows(band.y, band.y_stride, m_picture.y + m_imported * m_picture.y_stride,
                 m_picture.y_stride, m_spec.width, count);
        copyRows(band.u, band.uv_stride, m_picture.u + chromaTop * m_picture.uv_stride,
                 m_picture.uv_stride, chromaWidth, chromaRows);
        copyRows(band.v, band.uv_stride, m_picture.v + chromaTop * m_picture.uv_stride,
                 m_picture.uv_stride, chromaWidth, chromaRows);
        if (m_picture.a != nullptr) {
            std::uint8_t* alpha = m_picture.a + m_imported * m_picture.a_stride;
            if (band.a != nullptr) {
                copyRows(band.a, band.a_stride, alpha, m_picture.a_stride, m_spec.width, count);
            } else {
                for (int y = 0; y < count; ++y) {
                    std::memset(alpha + y * m_picture.a_stride, 0xFF,
                                static_cast<std::size_t>(m_spec.width));
                }
            }
        }
        m_imported += count;
    }

    // The profile goes in a chunk of its own, which the container then announces.
    void write(const std::vector<std::uint8_t>& file) {
        if (m_icc.empty()) {
            m_out.write(file.data(), file.size());
            return;
        }
        std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxNew());
        const WebPData bitstream{file.data(), file.size()};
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
    const std::atomic<bool>* m_stop = nullptr;
    bool m_lossless = false;
    std::vector<std::uint8_t> m_icc;
    int m_given = 0;
    GatheredRows m_rows;  // lossless tiles, and rows held anyway
    UniformRows m_flat;   // a lossy tile's rows while they are of one colour
    WebPPicture m_picture;
    std::unique_ptr<WebPPicture, PictureFree> m_ownedPicture;
    int m_imported = 0;  // rows of a lossy tile in its planes
    std::vector<std::uint8_t> m_pending;
    int m_pendingRows = 0;  // a row waiting for the second of its pair
};

}  // namespace

std::unique_ptr<RowEncoder> startWebp(const PictureSpec& spec, OutputFile& out,
                                      const EncoderOptions& options) {
    return std::make_unique<WebpEncoder>(spec, out, options);
}

}  // namespace tessellor::codecs
