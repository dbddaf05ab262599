#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "codecs/decode_support.h"
#include "codecs/picture_rows.h"
#include "codecs/source_cut.h"

namespace tessellor::codecs {

// The block grid of a JPEG whose tiles can be cut in the DCT domain, from its header, in the
// picture as it is cut: upright unless `orient` says otherwise, its tiles then turned without
// loss where their blocks turn whole. None for colours other than grey or YCbCr, and for a file
// whose quantisation tables change between its scans (which walks the file to its end).
std::optional<CutGrid> readJpegCutGrid(PictureInput input, Orient orient);
// A cut of the JPEG's tiles on that grid, room for its coefficients reserved for `read` to decode
// into; null when it has no grid or its coefficients take more than `memoryLimit`. Throws
// base::Error for a damaged header and std::bad_alloc when the room cannot be reserved.
std::unique_ptr<SourceCut> openJpegCut(PictureInput input, Orient orient,
                                       std::uint64_t memoryLimit);

}  // namespace tessellor::codecs
