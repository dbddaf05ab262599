#include "sources/reduced_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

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
// boxes of whole pixels making a raster of boxesWide x boxesHigh.
template <typename NextRow>
codecs::Raster averageBoxes(int width, int height, int boxesWide, int boxesHigh, NextRow nextRow) {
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
    }
    return boxes;
}

}  // namespace

ReducedPicture reducePicture(codecs::PictureRows& rows, int maxSide) {
    ReducedPicture reduced;
    reduced.width = rows.width();
    reduced.height = rows.height();
    const int longSide = std::max(reduced.width, reduced.height);
    if (longSide <= maxSide || reduced.width <= 0 || reduced.height <= 0) {
        reduced.pixels = codecs::readAllRows(rows);
        return reduced;
    }
    std::vector<std::uint8_t> line(static_cast<std::size_t>(reduced.width) * 3);
    reduced.pixels =
        averageBoxes(reduced.width, reduced.height, reducedSide(reduced.width, longSide, maxSide),
                     reducedSide(reduced.height, longSide, maxSide), [&] {
                         rows.read(line.data(), line.size(), 1);
                         return static_cast<const std::uint8_t*>(line.data());
                     });
    return reduced;
}

codecs::Raster shrinkRaster(codecs::RasterView picture, int width, int height) {
    width = std::clamp(width, 1, std::max(picture.width, 1));
    height = std::clamp(height, 1, std::max(picture.height, 1));
    if (picture.width <= 0 || picture.height <= 0)
        return codecs::Raster(width, height);
    int y = 0;
    return averageBoxes(picture.width, picture.height, width, height,
                        [&] { return picture.row(y++); });
}

}  // namespace tessellor::sources
