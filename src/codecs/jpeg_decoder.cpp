/*
 * Decodes JPEG pictures through libjpeg into rows of 8-bit grey or RGB, at full size or reduced,
 * and reads a picture's size without decompressing it. The JpegRows constructor does the set-up in
 * the order libjpeg needs: header, scale and output colour space, memory limit, then the start of
 * decompression. After that read() carries on from the row where the previous call stopped, so
 * rows come once, from the top down. CMYK pictures go through a line buffer and leave as RGB, by
 * their profile or by plain arithmetic.
 */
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
#include "codecs/jpeg_reader.h"
#include "codecs/library_boundary.h"

namespace tessellor::codecs {

namespace {

// The largest of libjpeg's DCT scales (1/8, 1/4, 1/2) at which the picture's longer side still
// reaches `coverSide`: the shorter side, scaled alike and rounded up, then covers its share too.
unsigned scaleDenominatorFor(const jpeg_decompress_struct& info, int coverSide) {
    const std::uint64_t longSide = std::max(info.image_width, info.image_height);
    for (const unsigned denominator : {8u, 4u, 2u}) {
        // With a long side of 4000 and a coverSide of 900, 8 x 900 = 7200 is too much but 4 x 900
        // = 3600 fits, so the picture is decoded at 1/4, 1000 wide. The product is taken in 64
        // bits so that it cannot overflow, and the sign is tested first because a negative
        // coverSide would convert to a huge number.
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
        // Set after readHeader(), because jpeg_read_header resets the scale and the output colour
        // space to its defaults.
        info.scale_num = 1;
        info.scale_denom = scaleDenominatorFor(info, coverSide);

        m_metadata = m_reader.metadata();
        m_cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
        m_grey = info.jpeg_color_space == JCS_GRAYSCALE;
        // Adobe writes CMYK inverted (and YCCK only comes with Adobe's marker).
        m_inverted = info.saw_Adobe_marker;
        // libjpeg turns YCCK into CMYK itself but not CMYK into RGB, so that last step is left to
        // read().
        info.out_color_space = m_cmyk ? JCS_CMYK : m_grey ? JCS_GRAYSCALE : JCS_RGB;
        if (m_cmyk) {
            // Through its profile where it has one; the pixels are then sRGB and the profile,
            // which describes CMYK, goes.
            m_toRgb = CmykToRgb::fromProfile(m_metadata.iccProfile, m_inverted, 8);
            if (m_toRgb) {
                m_metadata.iccProfile.clear();
            }
        }

        // Works out the scaled size without starting to decode, since the memory limit below
        // depends on it and must be in place first.
        m_reader.call([&] { jpeg_calc_output_dimensions(&info); });
        const JDIMENSION expectedWidth = info.output_width;
        const JDIMENSION expectedHeight = info.output_height;
        m_width = static_cast<int>(expectedWidth);
        m_height = static_cast<int>(expectedHeight);
        const std::uint64_t rasterBytes =
            Raster::strideFor(m_width) * static_cast<std::uint64_t>(m_height);
        // Progressive files keep all coefficients; libjpeg fails instead of going past this.
        const std::uint64_t spare = pictureMemoryLimit() - rasterBytes;
        // Has to precede jpeg_start_decompress, which allocates the coefficient arrays. The limit
        // is a long, 32 bits wide on some platforms, so a larger figure is capped instead of
        // wrapping.
        info.mem->max_memory_to_use =
            static_cast<long>(std::min<std::uint64_t>(spare, static_cast<std::uint64_t>(LONG_MAX)));

        m_reader.call([&] { jpeg_start_decompress(&info); });
        // Callers size their buffers by width(), height() and format(), and m_line holds four
        // bytes a pixel, so output of another shape would be written past their ends.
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

    // Writes `count` rows, each `stride` bytes after the one before. The caller must not ask for
    // more rows in total than height().
    void read(std::uint8_t* first, std::size_t stride, int count) override {
        jpeg_decompress_struct& info = m_reader.info();
        if (!m_cmyk) {
            for (int done = 0; done < count;) {
                JSAMPROW rows[4];
                // Offers up to four rows a call, so ten rows are asked for as 4, 4 and 2. libjpeg
                // may return fewer than it was offered, so the loop advances by what it got.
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
        // The decoder gives four bytes a pixel and the caller has room for three, so each row is
        // decoded into m_line first and converted from there.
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
                // Without the Adobe marker 255 means full ink, so the values are flipped to the
                // inverted form that the formula below expects.
                if (!m_inverted) {
                    c = 255 - c;
                    m = 255 - m;
                    yl = 255 - yl;
                    k = 255 - k;
                }
                // Now each value is the amount of white left: 255 - ink.
                out[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
                // Adding 127 rounds to the nearest value: 100 and 99 give (9900 + 127) / 255 = 39,
                // where plain division would give 38. With k at 0, full black ink, all three
                // channels become 0.
                out[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
                out[2] = static_cast<std::uint8_t>((yl * k + 127) / 255);
                out += 3;
            }
        }
    }

private:
    JpegReader m_reader;
    PictureMetadata m_metadata;
    // Null unless the picture is CMYK and a converter could be made from its profile; read() then
    // uses the plain formula.
    std::unique_ptr<CmykToRgb> m_toRgb;
    bool m_cmyk = false;
    bool m_grey = false;
    bool m_inverted = false;
    int m_width = 0;
    int m_height = 0;
    // One decoded CMYK row, four samples a pixel; stays empty for grey and RGB pictures.
    std::vector<JSAMPLE> m_line;
};

}  // namespace

std::unique_ptr<PictureRows> openJpegRows(PictureInput input) {
    return std::make_unique<JpegRows>(std::move(input));
}

// A coverSide of zero or less gives full size. Pictures are never enlarged: a long side of 700
// with a coverSide of 900 stays at 700.
std::unique_ptr<PictureRows> openReducedJpegRows(PictureInput input, int coverSide) {
    return std::make_unique<JpegRows>(std::move(input), coverSide);
}

// The size is the one stored in the header, unscaled; the orientation is returned beside it and
// not applied to width and height here.
PictureSize readJpegSize(PictureInput input) {
    JpegReader reader(std::move(input));
    reader.readHeader();
    reader.checkEndOfImage();
    return {static_cast<int>(reader.info().image_width),
            static_cast<int>(reader.info().image_height), reader.orientation()};
}

}  // namespace tessellor::codecs
