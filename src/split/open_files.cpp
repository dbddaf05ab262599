#include "split/open_files.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tessellor::split {

namespace {

// Kept free for what else the process opens while tiles are written.
constexpr std::size_t kMarginFiles = 16;

std::size_t openFilesNow(std::size_t limit) {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    // Without /proc, guess that a quarter of the limit is taken.
    return error || count == 0 ? limit / 4 : count;
}

}  // namespace

void raiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::size_t openFileBudget() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1 << 20;
    }
    const auto soft = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t taken = openFilesNow(soft) + kMarginFiles + soft / 16;
    return soft > taken ? soft - taken : 0;
}

}  // namespace tessellor::split
