/*
 * Implements row sources that wrap one another: one hands out a raster held in memory, the others
 * convert, mirror or turn the rows of a source they own. Rows are pulled from the outermost
 * object, whose read() asks its source for what it needs, so each source can be read once only,
 * top to bottom. convertRows and orientRows add a wrapper only when there is something to change.
 * readAllRows ends the chain by collecting the rows in a raster, taking over one already in memory
 * where it can.
 */
#include "codecs/picture_rows.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "codecs/decode_support.h"
#include "codecs/pixel_conversion.h"

namespace tessellor::codecs {

namespace {

// Rows converted a few at a time through a buffer of this size at most.
constexpr std::size_t kConversionBytes = 256 * 1024;

// Hands out its raster by copy, by move or as a view. All three share m_next, so they can follow
// one another without repeating a row; the caller must not ask for more rows than are left.
class RasterRows : public PictureRows {
public:
    explicit RasterRows(Raster picture) : m_picture(std::move(picture)) {}

    int width() const override { return m_picture.width(); }
    int height() const override { return m_picture.height(); }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        // Three bytes per pixel, as format() is left at its 24-bit default. Only these bytes are
        // written in each row; a larger `stride` leaves the gap after them untouched.
        const auto rowBytes = static_cast<std::size_t>(m_picture.width()) * 3;
        for (int y = 0; y < count; ++y) {
            std::memcpy(first + static_cast<std::size_t>(y) * stride, m_picture.row(m_next + y),
                        rowBytes);
        }
        m_next += count;
    }

    std::optional<Raster> releaseWhole() override {
        // Once a row has been taken, the whole raster would give it a second time.
        if (m_next != 0) {
            return std::nullopt;
        }
        // Set before the move, after which the raster need not know its height any more. A later
        // call on a picture that has rows then finds m_next past 0 and gives nothing.
        m_next = m_picture.height();
        return std::move(m_picture);
    }

    std::optional<RasterView> heldRows(int count) override {
        // The view points into m_picture without a copy. Moving m_next on also keeps releaseWhole
        // from giving the pixels away while the view is in use.
        const RasterView rows = m_picture.view().sub(0, m_next, m_picture.width(), count);
        m_next += count;
        return rows;
    }

private:
    Raster m_picture;
    int m_next = 0;
};

// Leaves releaseWhole and heldRows at their defaults, which give nothing, since the pixels its
// source holds are in the wrong format; callers get the rows through read().
class ConvertedRows : public PictureRows {
public:
    ConvertedRows(std::unique_ptr<PictureRows> source, PixelFormat format)
        : m_source(std::move(source)), m_format(format) {}

    int width() const override { return m_source->width(); }
    int height() const override { return m_source->height(); }
    PixelFormat format() const override { return m_format; }
    const PictureMetadata& metadata() const override { return m_source->metadata(); }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        const PixelFormat from = m_source->format();
        const std::size_t rowBytes = static_cast<std::size_t>(width()) * from.bytesPerPixel();
        // Rows per pass: at 4000 pixels of 8 bytes a row takes 32000 bytes, so 8 fit, and a count
        // of 20 is done as 8, 8 and 4. The inner max avoids dividing by zero for an empty row. A
        // row larger than the whole buffer gives 0, which is raised to 1, and the buffer then
        // grows to hold that row.
        const int step = static_cast<int>(
            std::clamp<std::size_t>(kConversionBytes / std::max<std::size_t>(rowBytes, 1), 1,
                                    static_cast<std::size_t>(count)));
        m_buffer.resize(rowBytes * static_cast<std::size_t>(step));
        for (int done = 0; done < count; done += step) {
            const int n = std::min(step, count - done);
            m_source->read(m_buffer.data(), rowBytes, n);
            for (int y = 0; y < n; ++y) {
                convertPixels(m_buffer.data() + rowBytes * static_cast<std::size_t>(y), from,
                              first + stride * static_cast<std::size_t>(done + y), m_format,
                              width());
            }
        }
    }

private:
    std::unique_ptr<PictureRows> m_source;
    PixelFormat m_format;
    std::vector<std::uint8_t> m_buffer;
};

// Copies one pixel of `bytes` bytes.
inline void copyPixel(std::uint8_t* out, const std::uint8_t* in, std::size_t bytes) {
    std::memcpy(out, in, bytes);
}

// A picture mirrored left to right, row by row as it is read.
class MirroredRows : public PictureRows {
public:
    explicit MirroredRows(std::unique_ptr<PictureRows> source) : m_source(std::move(source)) {
        // Copied rather than passed through, because the source goes on stating the old
        // orientation; reading 1 keeps the rows from being turned a second time.
        m_metadata = m_source->metadata();
        m_metadata.orientation = 1;
    }

    int width() const override { return m_source->width(); }
    int height() const override { return m_source->height(); }
    PixelFormat format() const override { return m_source->format(); }
    const PictureMetadata& metadata() const override { return m_metadata; }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        const std::size_t bytes = format().bytesPerPixel();
        const auto w = static_cast<std::size_t>(width());
        m_line.resize(w * bytes);
        for (int y = 0; y < count; ++y) {
            m_source->read(m_line.data(), m_line.size(), 1);
            std::uint8_t* out = first + stride * static_cast<std::size_t>(y);
            for (std::size_t x = 0; x < w; ++x) {
                // Whole pixels are moved, so the samples inside each keep their order. In a row of
                // 4, outputs 0 to 3 take stored pixels 3, 2, 1 and 0.
                copyPixel(out + x * bytes, m_line.data() + (w - 1 - x) * bytes, bytes);
            }
        }
    }

private:
    std::unique_ptr<PictureRows> m_source;
    PictureMetadata m_metadata;
    std::vector<std::uint8_t> m_line;
};

// A picture turned or flipped top to bottom: the stored picture is read whole, once, on the
// first rows asked for, and each band of rows is taken from it as the orientation says.
class TurnedRows : public PictureRows {
public:
    TurnedRows(std::unique_ptr<PictureRows> source, int orientation)
        : m_source(std::move(source)), m_orientation(orientation) {
        m_metadata = m_source->metadata();
        m_metadata.orientation = 1;
        // Density belongs to an axis, so it follows the sides: 300 across and 150 down becomes 150
        // across and 300 down after a quarter turn.
        if (swapsSides(orientation) && m_metadata.resolution) {
            std::swap(m_metadata.resolution->x, m_metadata.resolution->y);
        }
        // Likewise 2 x 1 sampling becomes 1 x 2.
        if (swapsSides(orientation) && m_metadata.chromaSampling) {
            std::swap(m_metadata.chromaSampling->h, m_metadata.chromaSampling->v);
        }
    }

    int width() const override {
        return swapsSides(m_orientation) ? m_source->height() : m_source->width();
    }
    int height() const override {
        return swapsSides(m_orientation) ? m_source->width() : m_source->height();
    }
    PixelFormat format() const override { return m_source->format(); }
    const PictureMetadata& metadata() const override { return m_metadata; }

    void read(std::uint8_t* first, std::size_t stride, int count) override {
        const std::size_t bytes = format().bytesPerPixel();
        const int storedWidth = m_source->width();
        const int storedHeight = m_source->height();
        const std::size_t storedStride = static_cast<std::size_t>(storedWidth) * bytes;
        if (!m_stored) {
            // new[] leaves the bytes unset, where make_unique would clear them first; the read
            // below fills them all.
            m_stored.reset(new std::uint8_t[storedStride * static_cast<std::size_t>(storedHeight)]);
            m_source->read(m_stored.get(), storedStride, storedHeight);
        }
        const auto stored = [&](int x, int y) {
            return m_stored.get() + storedStride * static_cast<std::size_t>(y) +
                   static_cast<std::size_t>(x) * bytes;
        };
        // Takes a row number of the whole turned picture and subtracts m_next, so the band's first
        // row lands at `first`. For this m_next must stay unchanged until the loops are done.
        const auto out = [&](int x, int y) {
            return first + stride * static_cast<std::size_t>(y - m_next) +
                   static_cast<std::size_t>(x) * bytes;
        };
        const int top = m_next;
        const int end = m_next + count;
        if (!swapsSides(m_orientation)) {
            // 3: half a turn; 4: flipped top to bottom.
            for (int y = top; y < end; ++y) {
                // The last stored row comes first: with 100 rows, output row 0 is stored row 99.
                const int sy = storedHeight - 1 - y;
                // A flip keeps the order within a row, so the row is copied in one go; half a turn
                // also reverses its pixels.
                if (m_orientation == 4) {
                    std::memcpy(out(0, y), stored(0, sy), storedStride);
                    continue;
                }
                for (int x = 0; x < storedWidth; ++x) {
                    copyPixel(out(x, y), stored(storedWidth - 1 - x, sy), bytes);
                }
            }
        } else {
            // Output row y is stored column sx(y); stored row sy lands in output column x(sy).
            // Walking stored rows outermost reads memory in order.
            const bool fromRight = m_orientation == 7 || m_orientation == 8;  // sx = W-1-y
            // Orientation 5 sets neither flag and 7 sets both. For a stored 4 x 3 picture, 6 sends
            // pixel (0, 0) to column 3 - 1 - 0 = 2 of row 0, the top right, and 8 sends it to
            // column 0 of row 4 - 1 - 0 = 3, the bottom left.
            const bool toRight = m_orientation == 6 || m_orientation == 7;    // x = H-1-sy
            // Each output row needs one pixel from every stored row, so even a band of one row
            // walks the full stored height.
            for (int sy = 0; sy < storedHeight; ++sy) {
                const int x = toRight ? storedHeight - 1 - sy : sy;
                for (int y = top; y < end; ++y) {
                    const int sx = fromRight ? storedWidth - 1 - y : y;
                    copyPixel(out(x, y), stored(sx, sy), bytes);
                }
            }
        }
        m_next = end;
    }

private:
    // Kept after its rows have been read, as width(), height() and format() still ask it.
    std::unique_ptr<PictureRows> m_source;
    int m_orientation;
    PictureMetadata m_metadata;
    std::unique_ptr<std::uint8_t[]> m_stored;
    int m_next = 0;
};

}  // namespace

const PictureMetadata& PictureRows::metadata() const {
    // Static, so the reference stays valid for any caller. Its orientation is 1, so orientRows
    // leaves such rows as they are.
    static const PictureMetadata none;
    return none;
}

std::unique_ptr<PictureRows> rowsOf(Raster picture) {
    return std::make_unique<RasterRows>(std::move(picture));
}

std::unique_ptr<PictureRows> convertRows(std::unique_ptr<PictureRows> rows, PixelFormat format) {
    // Returning the rows themselves keeps their releaseWhole and heldRows within reach, which a
    // wrapper would hide.
    if (rows->format() == format) {
        return rows;
    }
    return std::make_unique<ConvertedRows>(std::move(rows), format);
}

std::unique_ptr<PictureRows> orientRows(std::unique_ptr<PictureRows> rows,
                                        const std::filesystem::path& name) {
    // Values outside 1 to 8 become 1 here, so TurnedRows is only ever given 3 to 8.
    const int orientation = validOrientation(rows->metadata().orientation);
    if (orientation == 1) {
        return rows;
    }
    if (orientation == 2) {
        return std::make_unique<MirroredRows>(std::move(rows));
    }
    // The stored picture is held whole in its own format, which may be wider than 24 bits.
    const auto pixels =
        static_cast<std::uint64_t>(rows->width()) * static_cast<std::uint64_t>(rows->height());
    const std::size_t bytes = rows->format().bytesPerPixel();
    // Passes the bytes needed beyond 3 per pixel: 5,000,000 for 1000 x 1000 pixels of 8 bytes.
    // Narrower formats pass 0, since the unsigned subtraction would wrap. The check comes before
    // the turned rows claim their memory on the first read.
    checkPictureSize(name, rows->width(), rows->height(), bytes > 3 ? pixels * (bytes - 3) : 0);
    return std::make_unique<TurnedRows>(std::move(rows), orientation);
}

Raster readAllRows(PictureRows& rows) {
    if (rows.format() != PixelFormat::rgb8()) {
        throw std::logic_error("rows read into a raster must be 24-bit");
    }
    if (std::optional<Raster> whole = rows.releaseWhole()) {
        return std::move(*whole);
    }
    Raster raster = Raster::unfilled(rows.width(), rows.height());
    // An empty raster has no row 0 to point at, so its source is not read.
    if (!raster.empty()) {
        rows.read(raster.row(0), raster.stride(), raster.height());
    }
    return raster;
}

}  // namespace tessellor::codecs
