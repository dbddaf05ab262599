/*
 * Turns bands of rows into a HEIC or AVIF file through libheif. HeifEncoder counts the rows it is
 * given and sends them one of three ways: counted as one colour, gathered as held rows, or written
 * by ImageBuilder into the image libheif will encode. finish() brings whatever was kept back into
 * that image, encodes it and passes the file to the OutputFile through writeOut. Nothing is
 * written before finish(), which must come after the last row, since an image short of rows is
 * refused there.
 */
#include "codecs/heif_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/error.h"
#include "codecs/heif_support.h"
#include "codecs/held_picture.h"
#include "codecs/library_boundary.h"

namespace tessellor::codecs {

namespace {

// Bits a sample of a 16-bit source is written with: what HEVC's Main 10 profile holds.
constexpr int kDeepBits = 10;

// The encoder settings measured against the time goal in bench/RESULTS.md.
constexpr const char* kHevcPreset = "ultrafast";
constexpr int kAv1Speed = 8;

// Turns a libheif error into an exception. Running out of memory gets its own exception, but an
// allocation refused by libheif's security limit is a matter of the picture, so it is reported as
// an ordinary error with the library's message.
void check(const heif_error& error) {
    if (error.code == heif_error_Memory_allocation_error &&
        error.subcode != heif_suberror_Security_limit_exceeded) {
        throwOutOfMemory();
    }
    if (error.code != heif_error_Ok) {
        throw base::Error(std::string("HEIF error: ") +
                          (error.message != nullptr ? error.message : "cannot write the image"));
    }
}

// Where libheif writes. A failing write is kept in `failure` and reported to libheif as its
// error, and thrown once libheif has returned.
struct Sink {
    // Not owned; it must last until heif_context_write has returned.
    OutputFile* out;
    CallbackFailure failure;
};

// An exception must not pass through libheif's C interface, so it is kept in the sink and libheif
// gets an error code instead, which makes it stop writing.
heif_error writeOut(heif_context*, const void* data, std::size_t size, void* userdata) {
    auto* sink = static_cast<Sink*>(userdata);
    if (sink->failure.keep([&] { sink->out->write(data, size); })) {
        return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
    }
    return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data,
            "cannot write the file"};
}

// Rounds to the nearest byte: 76.245 becomes 76 and 84.97 becomes 85. The ends are tested first
// because converting a double outside the byte's range is undefined.
std::uint8_t clampByte(double value) {
    return static_cast<std::uint8_t>(value <= 0 ? 0 : value >= 255 ? 255 : value + 0.5);
}

// The image libheif encodes, filled as rows come: interleaved RGB(A), 16-bit samples written
// with kDeepBits; or, for AV1, 8-bit RGB(A) turned into full-range BT.601 YCbCr with chroma
// averaged over each 2 x 2 block, which is what a file with no matrix of its own means (libheif's
// own conversion to 4:2:0 makes the AV1 encoder stop the program). A row of chroma needs two
// rows, so the first of a pair split between two bands waits for the second.
class ImageBuilder {
public:
    // Allocates nothing. The libheif image is made with the first row, so HeifEncoder's
    // constructor can still refuse a bad size after this member has been built.
    ImageBuilder(int width, int height, PixelFormat format, bool ycbcr)
        : m_width(width), m_height(height), m_format(format), m_ycbcr(ycbcr) {}

    // Counts a row that waits for its pair, so that the message of take() gives the number of rows
    // that really came.
    int rows() const { return m_rows + (m_waiting.empty() ? 0 : 1); }

    void add(RasterView rows) {
        if (!m_image) {
            create();
        }
        for (int y = 0; y < rows.height; ++y) {
            const std::uint8_t* row = rows.row(y);
            if (!m_ycbcr) {
                writeInterleaved(row);
                ++m_rows;
            } else if (m_waiting.empty() && m_rows + 1 < m_height) {
                // Luma goes first: writeLuma takes its row number from whether m_waiting is empty.
                // The row is then copied, because the band it belongs to may be gone when the next
                // one comes.
                writeLuma(row);
                m_waiting.assign(row, row + rowBytes());
            } else {
                writeLuma(row);
                const bool pair = !m_waiting.empty();
                // Must run before m_rows moves on, because writeChroma finds its row from m_rows /
                // 2. Passing the same row twice marks a lone last row.
                writeChroma(pair ? m_waiting.data() : row, row);
                m_waiting.clear();
                m_rows += pair ? 2 : 1;
            }
        }
    }

    // The image, once every row has come; throws otherwise.
    heif::Image take(const char* what) {
        // A waiting row is not in m_rows, so equality also means that no chroma is left to write.
        if (m_rows != m_height) {
            throw base::Error(std::string(what) + " image of " + std::to_string(m_height) +
                              " rows was given " + std::to_string(rows()));
        }
        // A member is not moved from by a plain return, hence the explicit move. The builder has
        // no image afterwards.
        return std::move(m_image);
    }

private:
    std::size_t rowBytes() const {
        return static_cast<std::size_t>(m_width) * m_format.bytesPerPixel();
    }

    void create() {
        heif_image* image = nullptr;
        const bool alpha = m_format.alpha();
        if (m_ycbcr) {
            check(heif_image_create(m_width, m_height, heif_colorspace_YCbCr, heif_chroma_420,
                                    &image));
            // Owned before any plane is added, so a failing check() below frees the image.
            m_image.reset(image);
            // Rounded up, so an odd last column or row still has a chroma sample: a width of 5
            // gives 3.
            const int chromaWidth = (m_width + 1) / 2;
            const int chromaHeight = (m_height + 1) / 2;
            check(heif_image_add_plane(image, heif_channel_Y, m_width, m_height, 8));
            check(heif_image_add_plane(image, heif_channel_Cb, chromaWidth, chromaHeight, 8));
            check(heif_image_add_plane(image, heif_channel_Cr, chromaWidth, chromaHeight, 8));
            if (alpha) {
                check(heif_image_add_plane(image, heif_channel_Alpha, m_width, m_height, 8));
            }
            return;
        }
        const bool deep = m_format.bits == 16;
        // The little-endian layouts match writeInterleaved, which puts the low byte of a sample
        // first.
        const heif_chroma chroma =
            deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                 : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        check(heif_image_create(m_width, m_height, heif_colorspace_RGB, chroma, &image));
        m_image.reset(image);
        check(heif_image_add_plane(image, heif_channel_interleaved, m_width, m_height,
                                   deep ? kDeepBits : 8));
    }

    // Rows are found by the stride libheif reports, which may be larger than the row's own bytes.
    // The image must exist and the plane must have been added in create().
    std::uint8_t* planeRow(heif_channel channel, int y) {
        int stride = 0;
        std::uint8_t* plane =
            heif_image_get_plane(const_cast<heif_image*>(m_image.get()), channel, &stride);
        return plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    }

    void writeInterleaved(const std::uint8_t* in) {
        std::uint8_t* out = planeRow(heif_channel_interleaved, m_rows);
        if (m_format.bits != 16) {
            std::memcpy(out, in, rowBytes());
            return;
        }
        // Scales 0..65535 to 0..1023 with rounding: 32768 gives (32768 * 1023 + 32767) / 65535 =
        // 512, and 65535 gives 1023. The largest sum stays below 2^27, so 32 bits are enough.
        constexpr std::uint32_t kMost = (1u << kDeepBits) - 1;
        const std::size_t samples = static_cast<std::size_t>(m_width) * m_format.channels;
        for (std::size_t i = 0; i < samples; ++i) {
            std::uint16_t sample;
            // Copied rather than read through a cast pointer, since the bytes of a row need not be
            // aligned for 16-bit access.
            std::memcpy(&sample, in + 2 * i, 2);
            const std::uint32_t value = (sample * kMost + 32767u) / 65535u;
            out[2 * i] = static_cast<std::uint8_t>(value & 0xff);
            out[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
        }
    }

    void writeLuma(const std::uint8_t* in) {
        const std::size_t channels = m_format.channels;
        // While a first row waits it is not yet counted in m_rows, so the second of the pair lies
        // one further down.
        const int y = m_rows + (m_waiting.empty() ? 0 : 1);
        std::uint8_t* luma = planeRow(heif_channel_Y, y);
        std::uint8_t* alpha = m_format.alpha() ? planeRow(heif_channel_Alpha, y) : nullptr;
        for (int x = 0; x < m_width; ++x) {
            const std::uint8_t* p = in + static_cast<std::size_t>(x) * channels;
            // The three weights add up to 1, so white stays 255 and black 0; pure red gives 76.
            luma[x] = clampByte(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
            if (alpha != nullptr) {
                alpha[x] = p[3];
            }
        }
    }

    // The chroma row of a pair of rows (the same row twice for a lone last one).
    void writeChroma(const std::uint8_t* top, const std::uint8_t* bottom) {
        const std::size_t channels = m_format.channels;
        const int cy = m_rows / 2;
        std::uint8_t* cb = planeRow(heif_channel_Cb, cy);
        std::uint8_t* cr = planeRow(heif_channel_Cr, cy);
        const std::array<const std::uint8_t*, 2> pair{top, bottom};
        // A lone row is counted once. The average is then over one row, and count stays the number
        // of pixels really summed.
        const int rows = top == bottom ? 1 : 2;
        for (int cx = 0; cx < (m_width + 1) / 2; ++cx) {
            double r = 0, g = 0, b = 0;
            int count = 0;
            for (int k = 0; k < rows; ++k) {
                // Stops at the picture's edge: with a width of 5, the last block starts at x = 4
                // and has one column. A block thus holds at least one pixel, and count is never
                // zero in the division below.
                for (int x = 2 * cx; x < std::min(2 * cx + 2, m_width); ++x) {
                    const std::uint8_t* p =
                        pair[static_cast<std::size_t>(k)] + static_cast<std::size_t>(x) * channels;
                    r += p[0], g += p[1], b += p[2], ++count;
                }
            }
            r /= count, g /= count, b /= count;
            cb[cx] = clampByte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
            // The clamp matters here: pure red gives 128 + 127.5 = 255.5, which would not fit a
            // byte.
            cr[cx] = clampByte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
        }
    }

    int m_width;
    int m_height;
    PixelFormat m_format;
    bool m_ycbcr;
    heif::Image m_image;
    int m_rows = 0;                       // rows done, chroma included
    std::vector<std::uint8_t> m_waiting;  // the first row of a pair
};

// The codecs take a picture whole, so a tile is kept until its last row comes: in the image
// libheif is to encode, filled as the rows come, or as the rows themselves where they are held
// anyway.
class HeifEncoder : public RowEncoder {
public:
    // Members are initialised in the order they are declared, so m_what must stay declared before
    // m_rows, whose initialiser uses it.
    HeifEncoder(const PictureSpec& spec, OutputFile& out, const EncoderOptions& options,
                heif_compression_format compression)
        : m_spec(spec),
          m_out(out),
          m_quality(options.encodingQuality()),
          m_compression(compression),
          m_what(compression == heif_compression_AV1 ? "An AVIF" : "A HEIC"),
          m_rows(spec, m_what + " image"),
          m_flat(spec.format),
          m_image(spec.width, spec.height, spec.format, compression == heif_compression_AV1) {
        if (spec.width <= 0 || spec.height <= 0) {
            throw base::Error(m_what + " image cannot be " + std::to_string(spec.width) + " x " +
                              std::to_string(spec.height) + " pixels");
        }
        // ImageBuilder has no grey layout, and its YCbCr path reads one byte a sample, so such
        // rows must be refused before any arrive.
        if (spec.format.grey() || (spec.format.bits == 16 && compression == heif_compression_AV1)) {
            throw base::Error(m_what + " image is not written from these rows");
        }
        if (spec.metadata) {
            m_icc = spec.metadata->iccProfile;
        }
        heif::initialise();
    }

    void add(RasterView rows) override {
        checkRows(rows.height);
        // Once rows are being gathered, later ones must join them, or finish() would put them into
        // the image out of order.
        if (m_rows.rowsAdded() > 0) {
            m_rows.add(rows);
        } else {
            addToImage(rows);
        }
    }

    void addHeld(RasterView rows) override {
        checkRows(rows.height);
        // checkRows has already counted this band, so m_given equals its height when it is the
        // first one. Gathering can start only there: if earlier rows went to the image or were
        // counted as flat, this band must follow them.
        if (m_rows.rowsAdded() > 0 || m_given == rows.height) {
            m_rows.addHeld(rows);
        } else {
            addToImage(rows);
        }
    }

    void finish() override {
        if (m_rows.rowsAdded() > 0) {
            // The gathered rows are copied into the image in one go and released before encoding,
            // so that both copies are not kept through it.
            m_image.add(m_rows.rows());
            m_rows.release();
        } else if (m_flat.uniform()) {
            // The whole picture was of one colour and has only been counted so far; its rows are
            // made now.
            addFlatRows(m_flat.rows());
        }
        heif::Image image = m_image.take(m_what.c_str());
        const bool av1 = m_compression == heif_compression_AV1;
        auto* writable = const_cast<heif_image*>(image.get());
        if (!m_icc.empty()) {
            // "prof" is the colour box type for a full ICC profile. It must be set before
            // encoding, which takes the profile from the image.
            check(heif_image_set_raw_color_profile(writable, "prof", m_icc.data(), m_icc.size()));
        }

        heif::Context context(heif_context_alloc());
        if (!context) {
            throw std::bad_alloc();
        }
        heif_encoder* encoder = nullptr;
        check(heif_context_get_encoder_for_format(context.get(), m_compression, &encoder));
        // Declared after the context, so the encoder is released before it, also when a later
        // check() throws.
        const heif::Encoder owned(encoder);
        check(heif_encoder_set_lossy_quality(encoder, m_quality));
        if (av1) {
            check(heif_encoder_set_parameter_integer(encoder, "speed", kAv1Speed));
        } else {
            check(heif_encoder_set_parameter_string(encoder, "preset", kHevcPreset));
        }
        heif::EncodingOptions options(heif_encoding_options_alloc());
        if (!options) {
            throw std::bad_alloc();
        }
        check(heif_context_encode_image(context.get(), writable, encoder, options.get(), nullptr));
        // The context now holds the coded picture, so the pixels can go before the file is
        // written.
        image.reset();

        heif_writer writer{1, writeOut};
        Sink sink{&m_out, {}};
        const heif_error written = heif_context_write(context.get(), &writer, &sink);
        // The kept exception comes first, as it tells the real cause; libheif's error for the same
        // failure only says that writing failed.
        sink.failure.rethrowIfAny();
        check(written);
    }

private:
    void checkRows(int more) {
        // Compares with the rows still missing rather than adding first, so the sum cannot
        // overflow. Both entry points call this before storing anything.
        if (more > m_spec.height - m_given) {
            throw base::Error(m_what + " image of " + std::to_string(m_spec.height) +
                              " rows was given more");
        }
        m_given += more;
    }

    // Rows of one colour so far are only counted; once a row of another comes, they are made
    // before it.
    void addToImage(RasterView rows) {
        // Both values must be read before m_flat.add, which takes in the new band. If 300 white
        // rows were counted and the next band holds another colour, 300 white rows are made first
        // and then the band follows.
        const int before = m_flat.rows();
        const bool wasFlat = m_flat.uniform();
        if (m_flat.add(rows)) {
            return;
        }
        if (wasFlat) {
            addFlatRows(before);
        }
        m_image.add(rows);
    }

    void addFlatRows(int count) {
        // repeated() may return fewer rows than asked for, so the loop goes on until count rows
        // have been added.
        for (int done = 0; done < count;) {
            const RasterView flat = m_flat.repeated(m_spec.width, count - done);
            m_image.add(flat);
            done += flat.height;
        }
    }

    PictureSpec m_spec;
    // Kept by reference: the file must outlive the encoder.
    OutputFile& m_out;
    int m_quality;
    heif_compression_format m_compression;
    std::string m_what;
    std::vector<std::uint8_t> m_icc;
    // Rows accepted so far, whichever way they were kept.
    int m_given = 0;
    GatheredRows m_rows;  // rows held anyway
    UniformRows m_flat;   // the rows while they are of one colour
    ImageBuilder m_image;
};

}  // namespace

std::unique_ptr<RowEncoder> startHeic(const PictureSpec& spec, OutputFile& out,
                                      const EncoderOptions& options) {
    return std::make_unique<HeifEncoder>(spec, out, options, heif_compression_HEVC);
}

std::unique_ptr<RowEncoder> startAvif(const PictureSpec& spec, OutputFile& out,
                                      const EncoderOptions& options) {
    return std::make_unique<HeifEncoder>(spec, out, options, heif_compression_AV1);
}

}  // namespace tessellor::codecs
