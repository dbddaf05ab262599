#include "sources/preview_read.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>

#include "codecs/picture_decoder.h"
#include "sources/partial_copies.h"

namespace tessellor::sources {

namespace {

// Rows read at once, and between two looks at whether the read is to stop.
constexpr int kRowsPerRead = 8;
constexpr int kRowsPerStopCheck = 64;

// Reads the rows of `rows` whole, asking `stop` every few rows; `partial` is handed the picture
// as far as it is read, at the copy's size.
codecs::Raster readCovering(codecs::PictureRows& rows, CopySize copy, int width, int height,
                            const std::function<bool()>& stop, PartialCopies& partial) {
    codecs::Raster read(rows.width(), rows.height());  // white: the rows not read yet
    for (int y = 0; y < read.height();) {
        if (y % kRowsPerStopCheck == 0 && stop && stop())
            throw ReadStopped();
        const int count = std::min(kRowsPerRead, read.height() - y);
        rows.read(read.row(y), read.stride(), count);
        y += count;
        if (partial.due(y, read.height()))
            partial.hand({resizeRaster(read, copy.width, copy.height), width, height});
    }
    return read;
}

}  // namespace

int coverSideFor(int width, int height, int boxWidth, int boxHeight) {
    if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0)
        return 0;
    const double scale =
        std::min(static_cast<double>(boxWidth) / width, static_cast<double>(boxHeight) / height);
    return std::max(1, static_cast<int>(std::ceil(std::max(width, height) * scale - 1e-9)));
}

ReducedPicture readPreviewPicture(const std::filesystem::path& file, codecs::Orient orient,
                                  int boxWidth, int boxHeight, const EarlyCopies& early,
                                  const std::function<bool()>& stop, int maxSide) {
    PartialCopies partial(early.partial);
    int coverSide = maxSide;
    if (early.sharp && boxWidth > 0 && boxHeight > 0) {
        try {
            const codecs::PictureSize size = codecs::readPictureSize(file, orient);
            const int side = coverSideFor(size.width, size.height, boxWidth, boxHeight);
            if (side > 0)
                coverSide = std::min(side, maxSide);
        } catch (const std::exception&) {
            // The read below tells what is wrong, as it would without a first copy.
        }
    }
    codecs::ReducedRows opened = codecs::openReducedPictureRows(file, coverSide, orient);
    const int width = opened.width;
    const int height = opened.height;
    // Rows that reach the copy's side serve as the copy: a second read would decode the file
    // again for at most one scale finer (a JPEG just short of twice, four or eight times the
    // copy's side).
    const bool reduced = opened.rows->width() != width || opened.rows->height() != height;
    if (coverSide >= maxSide || !reduced ||
        std::max(opened.rows->width(), opened.rows->height()) >= maxSide)
        return reduceOpenedPicture(std::move(opened), maxSide, stop, &partial);

    const std::unique_ptr<codecs::PictureRows> rows =
        codecs::convertRows(std::move(opened.rows), codecs::PixelFormat::rgb8());
    const CopySize copy = copySizeOf(width, height, maxSide);
    const codecs::Raster read = readCovering(*rows, copy, width, height, stop, partial);
    early.sharp({resizeRaster(read, copy.width, copy.height), width, height});
    if (stop && stop())
        throw ReadStopped();
    return readReducedPicture(file, orient, maxSide, stop);
}

}  // namespace tessellor::sources
