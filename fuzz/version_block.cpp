// Version blocks, in memory and inside an ELF file.
#include <cstddef>
#include <cstdint>

#include "fuzz_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tessellor::fuzz::versionBlockInput(data, size);
    return 0;
}
