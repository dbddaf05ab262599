#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "split/split_run.h"

namespace tessellor::split {

// The tiles `job` writes for a picture of `width` x `height` pixels; none when its layout
// cannot cut it.
std::int64_t plannedTileCount(const SplitJob& job, int width, int height);

// One short line on what `job` makes of a picture of `width` x `height` pixels:
// "12 tiles of 2000 x 1000 px", naming the last column and row when they differ in size. With
// the `grid` its tiles are cut on without loss (see losslessGrid), lines keep to it as the job
// says, and the line tells how many tiles are cut so; with `reencodedAt` (see
// reencodingQuality), it says that they are re-encoded at that quality instead.
std::string tileReadout(const SplitJob& job, int width, int height,
                        const std::optional<codecs::CutGrid>& grid = std::nullopt,
                        std::optional<int> reencodedAt = std::nullopt);

// The question asked before a run of `tiles` tiles into `folder`.
std::string largeRunQuestion(std::int64_t tiles, const std::string& folder);

// `value` in decimal with "," between groups of three digits: 16,800.
std::string groupedNumber(std::int64_t value);

}  // namespace tessellor::split
