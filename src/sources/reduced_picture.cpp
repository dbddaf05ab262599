#include "sources/reduced_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "codecs/picture_decoder.h"
#include "sources/partial_copies.h"

namespace tessellor::sources {

namespace {

// Column sums of 16 bits hold this many rows of 8-bit samples before they are folded into
// the box sums.
constexpr int kRowsPerFold = 65535 / 255;
// Boxes of fewer pixels than this are averaged with a multiplication (see averageBoxes).
constexpr std::uint64_t kExactCount = std::uint64_t{1} << 24;

// The side of the copy: `side` scaled as the long side is, at least 1.
int reducedSide(int side, int longSide, int maxSide) {
    const double scaled = static_cast<double>(side) * maxSide / longSide;
    return std::max(1, static_cast<int>(std::lround(scaled)));
}

// Where each box starts along a side of `size` cut into `count` boxes, and where the last ends.
std::vector<int> boxStarts(int size, int count) {
    std::vector<int> starts(static_cast<std::size_t>(count) + 1);
    for (int i = 0; i <= count; ++i) {
        starts[static_cast<std::size_t>(i)] =
            static_cast<int>(static_cast<std::int64_t>(i) * size / count);
    }
    return starts;
}

// Averages a picture of width x height, whose rows `nextRow` hands out top to bottom, into
// boxes of whole pixels making a raster of boxesWide x boxesHigh. `boxRowDone` is told each
// row of boxes that is complete, with the raster so far.
template <typename NextRow, typename BoxRowDone>
codecs::Raster averageBoxes(int width, int height, int boxesWide, int boxesHigh, NextRow nextRow,
                            BoxRowDone boxRowDone) {
    const std::vector<int> columnStarts = boxStarts(width, boxesWide);
    const std::vector<int> rowStarts = boxStarts(height, boxesHigh);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    // Rows are summed down each column first (a plain add the compiler vectorises), then the
    // sums are added across each box.
    std::vector<std::uint16_t> columnSums(rowBytes, 0);
    int pending = 0;  // rows in columnSums
    std::vector<std::uint64_t> boxSums(static_cast<std::size_t>(boxesWide) * 3, 0);
    std::vector<double> perColumn(static_cast<std::size_t>(boxesWide));
    for (int box = 0; box < boxesWide; ++box)
        perColumn[static_cast<std::size_t>(box)] =
            1.0 / (columnStarts[box + 1] - columnStarts[box]);

    // Adds the column sums across each box into boxSums or, with the last rows of a row of
    // boxes (`rowsInBox` rows in all), writes the boxes' averages to `out`.
    const auto fold = [&](std::uint8_t* out, int rowsInBox) {
        const double perRow = 1.0 / rowsInBox;
        for (int box = 0; box < boxesWide; ++box) {
            std::uint64_t* kept = &boxSums[static_cast<std::size_t>(box) * 3];
            std::uint64_t sum[3] = {kept[0], kept[1], kept[2]};
            for (int x = columnStarts[box]; x < columnStarts[box + 1]; ++x) {
                const std::uint16_t* sample = &columnSums[static_cast<std::size_t>(x) * 3];
                sum[0] += sample[0];
                sum[1] += sample[1];
                sum[2] += sample[2];
            }
            if (!out) {
                std::copy_n(sum, 3, kept);
                continue;
            }
            std::fill_n(kept, 3, 0);
            const std::uint64_t count =
                static_cast<std::uint64_t>(rowsInBox) * (columnStarts[box + 1] - columnStarts[box]);
            const double inverse = perRow * perColumn[static_cast<std::size_t>(box)];
            for (const std::uint64_t value : sum) {
                const std::uint64_t rounded = value + count / 2;
                // A multiplication in place of a division, exact: a quotient that is not whole
                // lies at least 1 / count below the next whole number.
                *out++ = static_cast<std::uint8_t>(
                    count < kExactCount
                        ? static_cast<int>(static_cast<double>(static_cast<std::int64_t>(rounded)) *
                                               inverse +
                                           1e-9)
                        : static_cast<int>(rounded / count));
            }
        }
        pending = 0;
    };

    codecs::Raster boxes = codecs::Raster::unfilled(boxesWide, boxesHigh);
    for (int boxRow = 0; boxRow < boxesHigh; ++boxRow) {
        const int rowsInBox = rowStarts[boxRow + 1] - rowStarts[boxRow];
        for (int done = 0; done < rowsInBox; ++done) {
            const std::uint8_t* row = nextRow();
            if (pending == 0) {
                std::copy_n(row, rowBytes, columnSums.begin());
            } else {
                for (std::size_t i = 0; i < rowBytes; ++i)
                    columnSums[i] = static_cast<std::uint16_t>(columnSums[i] + row[i]);
            }
            if (++pending == kRowsPerFold && done + 1 < rowsInBox)
                fold(nullptr, rowsInBox);
        }
        fold(boxes.row(boxRow), rowsInBox);
        boxRowDone(boxRow + 1, rowStarts[boxRow + 1], static_cast<const codecs::Raster&>(boxes));
    }
    return boxes;
}

// Rows between two looks at whether a read is to stop.
constexpr int kRowsPerStopCheck = 64;

// The copy so far: the first `rows` rows of `boxes`, white below.
codecs::Raster firstRowsOf(const codecs::Raster& boxes, int rows) {
    codecs::Raster copy(boxes.width(), boxes.height());
    for (int y = 0; y < rows; ++y)
        std::copy_n(boxes.row(y), static_cast<std::size_t>(boxes.width()) * 3, copy.row(y));
    return copy;
}

// Averages `rows` into the copy of a picture of width x height whose rows they are, maybe
// decoded at a smaller size already.
ReducedPicture reduceRows(codecs::PictureRows& rows, int width, int height, int maxSide,
                          const std::function<bool()>& stop, PartialCopies* partial) {
    ReducedPicture reduced;
    reduced.width = width;
    reduced.height = height;
    const int longSide = std::max(width, height);
    const bool whole = rows.width() == width && rows.height() == height;
    if ((whole && longSide <= maxSide) || rows.width() <= 0 || rows.height() <= 0 || width <= 0 ||
        height <= 0) {
        reduced.pixels = codecs::readAllRows(rows);
        return reduced;
    }
    // The rows cover the copy unless the file changed since its size was read.
    const CopySize copy = copySizeOf(width, height, maxSide);
    const int boxesWide = std::min(copy.width, rows.width());
    const int boxesHigh = std::min(copy.height, rows.height());
    std::vector<std::uint8_t> line(static_cast<std::size_t>(rows.width()) * 3);
    int done = 0;
    reduced.pixels = averageBoxes(
        rows.width(), rows.height(), boxesWide, boxesHigh,
        [&] {
            if (stop && ++done % kRowsPerStopCheck == 0 && stop())
                throw ReadStopped();
            rows.read(line.data(), line.size(), 1);
            return static_cast<const std::uint8_t*>(line.data());
        },
        [&](int boxRows, int rowsRead, const codecs::Raster& boxes) {
            if (partial && partial->due(rowsRead, rows.height()))
                partial->hand({firstRowsOf(boxes, boxRows), width, height});
        });
    return reduced;
}

}  // namespace

CopySize copySizeOf(int width, int height, int maxSide) {
    const int longSide = std::max(width, height);
    if (longSide <= maxSide)
        return {width, height};
    return {reducedSide(width, longSide, maxSide), reducedSide(height, longSide, maxSide)};
}

ReducedPicture reducePicture(codecs::PictureRows& rows, int maxSide) {
    return reduceRows(rows, rows.width(), rows.height(), maxSide, {}, nullptr);
}

ReducedPicture reduceOpenedPicture(codecs::ReducedRows opened, int maxSide,
                                   const std::function<bool()>& stop, PartialCopies* partial) {
    const std::unique_ptr<codecs::PictureRows> rows =
        codecs::convertRows(std::move(opened.rows), codecs::PixelFormat::rgb8());
    return reduceRows(*rows, opened.width, opened.height, maxSide, stop, partial);
}

ReducedPicture readReducedPicture(const std::filesystem::path& file, codecs::Orient orient,
                                  int maxSide, const std::function<bool()>& stop) {
    return reduceOpenedPicture(codecs::openReducedPictureRows(file, maxSide, orient), maxSide,
                               stop);
}

std::optional<ReducedPicture> readThumbnailPicture(const std::filesystem::path& file,
                                                   codecs::Orient orient, int maxSide) {
    std::unique_ptr<codecs::PictureRows> rows = codecs::openThumbnailRows(file, orient);
    if (!rows)
        return std::nullopt;
    const codecs::PictureSize size = codecs::readPictureSize(file, orient);
    const codecs::Raster small =
        codecs::readAllRows(*codecs::convertRows(std::move(rows), codecs::PixelFormat::rgb8()));
    const CopySize copy = copySizeOf(size.width, size.height, maxSide);
    ReducedPicture reduced;
    reduced.width = size.width;
    reduced.height = size.height;
    reduced.pixels = resizeRaster(small, copy.width, copy.height);
    return reduced;
}

codecs::Raster shrinkRaster(codecs::RasterView picture, int width, int height) {
    width = std::clamp(width, 1, std::max(picture.width, 1));
    height = std::clamp(height, 1, std::max(picture.height, 1));
    if (picture.width <= 0 || picture.height <= 0)
        return codecs::Raster(width, height);
    int y = 0;
    return averageBoxes(
        picture.width, picture.height, width, height, [&] { return picture.row(y++); },
        [](int, int, const codecs::Raster&) {});
}

}  // namespace tessellor::sources

namespace tessellor::sources {

codecs::Raster resizeRaster(codecs::RasterView picture, int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (picture.width <= 0 || picture.height <= 0)
        return codecs::Raster(width, height);
    if (width <= picture.width && height <= picture.height)
        return shrinkRaster(picture, width, height);
    // Pixel centres mapped onto pixel centres, clamped at the edges.
    const auto sourceAt = [](int i, int from, int to) {
        const double at = (i + 0.5) * from / to - 0.5;
        return std::clamp(at, 0.0, static_cast<double>(from - 1));
    };
    std::vector<int> left(static_cast<std::size_t>(width));
    std::vector<float> weight(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        const double at = sourceAt(x, picture.width, width);
        left[static_cast<std::size_t>(x)] = std::min(static_cast<int>(at), picture.width - 1);
        weight[static_cast<std::size_t>(x)] =
            static_cast<float>(at - left[static_cast<std::size_t>(x)]);
    }
    // Each source row is spread across once, into one of the two rows an output row lies
    // between; an output row then only mixes those two.
    const std::size_t spreadSize = static_cast<std::size_t>(width) * 3;
    std::vector<float> upper(spreadSize), lower(spreadSize);
    int upperAt = -1, lowerAt = -1;
    const auto spread = [&](int sourceY, std::vector<float>& into) {
        const std::uint8_t* row = picture.row(sourceY);
        for (int x = 0; x < width; ++x) {
            const int x0 = left[static_cast<std::size_t>(x)];
            const int x1 = std::min(x0 + 1, picture.width - 1);
            const float across = weight[static_cast<std::size_t>(x)];
            for (int c = 0; c < 3; ++c)
                into[static_cast<std::size_t>(x) * 3 + c] =
                    row[x0 * 3 + c] + (row[x1 * 3 + c] - row[x0 * 3 + c]) * across;
        }
    };
    codecs::Raster out = codecs::Raster::unfilled(width, height);
    for (int y = 0; y < height; ++y) {
        const double at = sourceAt(y, picture.height, height);
        const int top = std::min(static_cast<int>(at), picture.height - 1);
        const int bottom = std::min(top + 1, picture.height - 1);
        const auto down = static_cast<float>(at - top);
        if (top != upperAt) {
            if (top == lowerAt) {
                std::swap(upper, lower);
                lowerAt = -1;
            } else {
                spread(top, upper);
            }
            upperAt = top;
        }
        if (bottom != lowerAt) {
            spread(bottom, lower);
            lowerAt = bottom;
        }
        std::uint8_t* target = out.row(y);
        for (std::size_t i = 0; i < spreadSize; ++i)
            target[i] = static_cast<std::uint8_t>(upper[i] + (lower[i] - upper[i]) * down + 0.5f);
    }
    return out;
}

}  // namespace tessellor::sources
