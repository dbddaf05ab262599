#pragma once

#include <cstdint>
#include <functional>

#include "codecs/output_file.h"
#include "codecs/picture_metadata.h"

namespace tessellor::codecs {

// The grid a source's tiles are cut on without loss, and what cutting them holds in memory.
struct CutGrid {
    int width = 0;   // tiles whose left edge is `x` plus a multiple of this, and top `y` plus one
    int height = 0;  // of this
    std::uint64_t sourceBytes = 0;  // the source's data held while its tiles are cut
    // Where the grid starts, from 0 to its size less one: a source turned upright has its blocks
    // end at the edge it was stored with on the right or at the bottom.
    int x = 0;
    int y = 0;

    // Whether a tile with its top left corner there starts on the grid.
    bool holds(int left, int top) const {
        return width > 0 && height > 0 && left >= 0 && top >= 0 && left % width == x &&
               top % height == y;
    }

    friend bool operator==(const CutGrid&, const CutGrid&) = default;
};

// Tiles written from a source's encoded data without decoding it and encoding them again: each
// keeps exactly the source's pixels, its compression settings and its progression.
class SourceCut {
public:
    virtual ~SourceCut() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual CutGrid grid() const = 0;
    // Whether the tile at `left`, `top` of `width` x `height` pixels is cut so: it starts on the
    // grid and lies inside the picture. Its right and bottom edges may fall anywhere.
    bool cuts(int left, int top, int tileWidth, int tileHeight) const {
        return grid().holds(left, top) && tileWidth > 0 && tileHeight > 0 &&
               tileWidth <= width() - left && tileHeight <= height() - top;
    }
    // The memory writing such a tile takes besides the source.
    virtual std::uint64_t tileBytes(int tileWidth, int tileHeight) const = 0;
    // Reads the source's encoded data, once, on one thread. Tiles may be written meanwhile: each
    // waits for the part it is cut from. Throws what reading the picture throws (base::Error or
    // std::bad_alloc); tiles then fail, and the source's rows are left to tell of it.
    // `stopped` is asked as the data comes; true ends the read as a failure.
    virtual void read(const std::function<bool()>& stopped = {}) = 0;
    // Writes such a tile into `out`, carrying `metadata`'s colour profile and resolution (none
    // when null). May be called from several threads at once.
    virtual void write(int left, int top, int tileWidth, int tileHeight, OutputFile& out,
                       const PictureMetadata* metadata) const = 0;
};

}  // namespace tessellor::codecs
