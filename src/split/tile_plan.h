#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "split/split_run.h"
#include "split/tile_geometry.h"

namespace tessellor::split {

// The tiles of one picture, in the order they are written, or why it cannot be cut.
struct TilePlan {
    std::int64_t count = 0;      // tiles made
    std::int64_t numbering = 0;  // the count that numbers are padded to
    int columns = 1;             // tiles in a row
    std::function<TileRect(std::int64_t)> rect;
    std::function<std::int64_t(std::int64_t)> number;
    std::string error;  // not empty: no tile of the picture can be made
};

// The tiles that `job` makes of the picture `source` of `width` x `height` pixels.
TilePlan planTiles(const SplitJob& job, const std::string& source, int width, int height);

}  // namespace tessellor::split
