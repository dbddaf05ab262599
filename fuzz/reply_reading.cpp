// Update check replies: line splitting, tags and the version number.
#include <cstddef>
#include <cstdint>

#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tessellor::fuzz::replyInput(data, size);
    return 0;
}
