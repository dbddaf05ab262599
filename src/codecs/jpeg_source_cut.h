#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "codecs/decode_support.h"
#include "codecs/picture_rows.h"
#include "codecs/source_cut.h"

namespace tessellor::codecs {

// The block grid of a JPEG whose tiles can be cut in the DCT domain, from its header: none for
// colours other than grey or YCbCr, or an orientation still to apply when it is to be cut
// upright.
std::optional<CutGrid> readJpegCutGrid(PictureInput input, Orient orient);
// Reads the JPEG's coefficients, once, to cut tiles on its block grid from; null when it has no
// grid or its coefficients take more than `memoryLimit`. Damaged data throws as decoding does.
std::unique_ptr<SourceCut> openJpegCut(PictureInput input, Orient orient,
                                       std::uint64_t memoryLimit);

}  // namespace tessellor::codecs
