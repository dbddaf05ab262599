/*
 * Works out the bytes still open to this process by taking its usage, read from /proc/self/status,
 * off the soft limits getrlimit() reports, and gives the tighter of the two results.
 */
#include "codecs/memory_room.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace tessellor::codecs {

namespace {

// A figure of /proc/self/status in bytes ("VmSize:", "VmData:"); 0 when it cannot be read.
std::uint64_t statusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stoull(line.substr(key.size())) * 1024;  // given in kB
        }
    }
    return 0;
}

// Nothing when the limit is off or cannot be read. Usage at or past the limit gives 0, as the
// unsigned difference would wrap round.
std::optional<std::uint64_t> roomUnder(int resource, const std::string& usedKey) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    const std::uint64_t used = statusBytes(usedKey);
    return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}  // namespace

std::optional<std::uint64_t> memoryRoom() {
    const std::optional<std::uint64_t> address = roomUnder(RLIMIT_AS, "VmSize:");
    const std::optional<std::uint64_t> data = roomUnder(RLIMIT_DATA, "VmData:");
    if (address && data) {
        return std::min(*address, *data);
    }
    // With one limit set that one counts; with neither, `data` is empty too.
    return address ? address : data;
}

}  // namespace tessellor::codecs
