#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "codecs/picture_metadata.h"
#include "codecs/pixel_format.h"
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
    // How the rows read are laid out.
    virtual PixelFormat format() const { return PixelFormat::rgb8(); }
    // What the picture carries besides its pixels.
    virtual const PictureMetadata& metadata() const;
    // Decodes the next `count` rows in format() into rows starting at `first`, `stride` bytes
    // apart. Throws the errors decodePicture throws; a file that ends early fails on the rows it
    // no longer holds.
    virtual void read(std::uint8_t* first, std::size_t stride, int count) = 0;
    // The whole picture as 24-bit RGB, when it is held so in memory and no row has been read
    // yet; no rows are left afterwards. Spares readAllRows a copy.
    virtual std::optional<Raster> releaseWhole() { return std::nullopt; }
    // The next `count` rows in format() as a view of the picture where it is held in memory
    // anyway, valid and unchanged for as long as this object lives (for RowEncoder::addHeld);
    // nothing when the rows are not held so, and then no row is taken.
    virtual std::optional<RasterView> heldRows(int count) {
        static_cast<void>(count);
        return std::nullopt;
    }
};

// Whether a picture is read as it is meant to be seen or as its pixels are stored.
enum class Orient { Upright, AsStored };

// Opens a picture as decodePicture would read it, its header read and checked. Rows are
// decoded as they are asked for, in memory that follows the data the file holds rather than
// the size its header claims; an interlaced PNG or GIF, whose passes cover the whole picture,
// is decoded whole here once its data has shown that it can fill it. The rows come in the
// format the file stores, turned upright unless `orient` says otherwise. Throws base::Error.
std::unique_ptr<PictureRows> openPictureRows(const std::filesystem::path& file,
                                             Orient orient = Orient::Upright);
// The same for a picture held in memory, which must outlive the rows; `name` stands for its
// file as in decodePicture.
std::unique_ptr<PictureRows> openPictureRows(std::span<const std::uint8_t> bytes,
                                             const std::filesystem::path& name,
                                             Orient orient = Orient::Upright);

// A picture opened for a reduced copy of it: its rows, decoded at a smaller size where its
// format can do so as it reads, and the size of the picture itself, upright as the rows are.
struct ReducedRows {
    std::unique_ptr<PictureRows> rows;
    int width = 0;
    int height = 0;
};
// Opens a picture as openPictureRows does; one larger than `coverSide` on its longer side may
// come as rows of a smaller size whose longer side still reaches `coverSide`.
ReducedRows openReducedPictureRows(const std::filesystem::path& file, int coverSide,
                                   Orient orient = Orient::Upright);
// The rows of the small copy of its picture a file keeps, turned as openPictureRows turns the
// picture; null when it keeps none.
std::unique_ptr<PictureRows> openThumbnailRows(const std::filesystem::path& file,
                                               Orient orient = Orient::Upright);

// Rows handed out from a picture already in memory.
std::unique_ptr<PictureRows> rowsOf(Raster picture);

// The rows of `rows` converted to `format` as they are read: alpha that goes is blended over
// white, samples are scaled between 8 and 16 bits and rounded, grey is spread to RGB.
std::unique_ptr<PictureRows> convertRows(std::unique_ptr<PictureRows> rows, PixelFormat format);

// The rows of the picture turned as its metadata's orientation says, which then reads 1. A
// mirror alone streams; a turn holds the stored picture (never a second copy of it).
// `name` stands for the file in errors.
std::unique_ptr<PictureRows> orientRows(std::unique_ptr<PictureRows> rows,
                                        const std::filesystem::path& name);

// Reads every row that is left of 24-bit rows (see convertRows) into a new raster.
Raster readAllRows(PictureRows& rows);

}  // namespace tessellor::codecs
