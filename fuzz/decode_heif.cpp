// Size probe and decode of HEIF (HEIC and AVIF alike) files.
#include <cstddef>
#include <cstdint>

#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tessellor::fuzz::pictureInput("heic", data, size);
    return 0;
}
