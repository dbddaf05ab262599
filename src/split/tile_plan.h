#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "split/split_run.h"
#include "split/tile_geometry.h"

namespace tessellor::split {

// Where the tiles of one column (or row) begin and end, end exclusive.
struct Span {
    int start = 0;
    int end = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// How far padded tiles may reach past the area they cut, right or down: as far as the widest
// JPEG or GIF tile, so that the padded rows the engine reads stay within a few megabytes.
inline constexpr std::int64_t kMostPadding = 65536;

// The tiles of one picture, in the order they are written, or why it cannot be cut. Tiles come
// in rows: tile i lies in row i / columns and column i % columns. A tile may reach past the
// picture's right or bottom edge where it is padded to full size.
struct TilePlan {
    std::int64_t count = 0;      // tiles made
    std::int64_t numbering = 0;  // the count that numbers are padded to
    int columns = 1;             // tiles in a row
    std::vector<Span> columnSpans;
    std::vector<Span> rowSpans;
    bool inverse = false;                  // numbers counted down
    std::optional<double> tileResolution;  // dots per inch that print a tile at its size
    std::string error;                     // not empty: no tile of the picture can be made

    int rows() const { return static_cast<int>(rowSpans.size()); }
    TileRect rect(std::int64_t i) const;
    // The number written for tile i.
    std::int64_t number(std::int64_t i) const { return inverse ? numbering - i : i + 1; }
};

// The tiles that `job` makes of the picture `source` of `width` x `height` pixels; their lines
// keep to `blocks` when the job asks for it. (A poster's sheets never move.) Tiles larger than
// their format holds, or padded too far, leave an error; where neither the job nor `source`
// names the tiles' format, only the padding is checked.
TilePlan planTiles(const SplitJob& job, const std::string& source, int width, int height,
                   BlockSize blocks = {});

// The part of the usable area a grid with `shape` keeps: the largest area, centred, whose tiles
// all have that shape. Empty when no tile of that shape fits.
TileRect shapedArea(const GridSettings& grid, TileShape shape, const Margins& margins, int width,
                    int height);

// What `job` keeps of a `width` x `height` picture: the usable area, cropped to the tile shape
// when the job asks for it.
TileRect keptArea(const SplitJob& job, int width, int height);

// The part of `rect` that lies inside a `width` x `height` picture.
TileRect insidePicture(const TileRect& rect, int width, int height);

}  // namespace tessellor::split
