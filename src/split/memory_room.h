#pragma once

#include <cstdint>
#include <optional>

namespace tessellor::split {

// How many more bytes this process may map before its address-space or data limit (`ulimit -v`,
// `ulimit -d`) refuses them; none when neither is set.
std::optional<std::uint64_t> memoryRoom();

}  // namespace tessellor::split
