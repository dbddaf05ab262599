#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "codecs/raster.h"

namespace tessellor::codecs {

// A picture decoded top to bottom, a few rows at a time, so that work on its first rows can
// start while the rest is still being read and the picture need not be held whole. The rows are
// the ones decodePicture gives.
class PictureRows {
public:
    virtual ~PictureRows() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    // Decodes the next `count` rows into 24-bit rows starting at `first`, `stride` bytes
    // apart. Throws the errors decodePicture throws; a file that ends early fails on the rows it
    // no longer holds.
    virtual void read(std::uint8_t* first, std::size_t stride, int count) = 0;
    // The whole picture, when it is held in memory and no row has been read yet; no rows are
    // left afterwards. Spares readAllRows a copy.
    virtual std::optional<Raster> releaseWhole() { return std::nullopt; }
};

// Opens a picture as decodePicture would read it, its header read and checked. Rows are
// decoded as they are asked for, in memory that follows the data the file holds rather than
// the size its header claims; an interlaced PNG or GIF, whose passes cover the whole picture,
// is decoded whole here once its data has shown that it can fill it. Throws Error.
std::unique_ptr<PictureRows> openPictureRows(const std::filesystem::path& file);
// The same for a picture held in memory, which must outlive the rows; `name` stands for its
// file as in decodePicture.
std::unique_ptr<PictureRows> openPictureRows(std::span<const std::uint8_t> bytes,
                                             const std::filesystem::path& name);

// Rows handed out from a picture already in memory.
std::unique_ptr<PictureRows> rowsOf(Raster picture);

// Reads every row that is left into a new raster.
Raster readAllRows(PictureRows& rows);

}  // namespace tessellor::codecs
