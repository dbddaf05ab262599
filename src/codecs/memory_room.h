#pragma once

#include <cstdint>
#include <optional>

namespace tessellor::codecs {

// How many more bytes this process may map before its address-space or data limit (`ulimit -v`,
// `ulimit -d`) refuses them; none when neither is set. A library that aborts when an allocation
// fails is called only when this leaves room for what it will take.
std::optional<std::uint64_t> memoryRoom();

}  // namespace tessellor::codecs
