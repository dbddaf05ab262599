#pragma once

// Running a piece of a test in a child process under a memory limit: an allocation the limit
// refuses ends the child, not the test.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace tessellor::test_support {

// Runs `work` in a child process and returns what it wrote, failing the test when the child
// does not end normally (a sanitizer aborts on an allocation it cannot make).
inline std::string inChild(const std::function<std::string()>& work) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "no pipe";
        return "";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const std::string report = work();
        const ssize_t written = write(pipeEnds[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child ended abnormally (status " << status << ")";
    return report;
}

// A figure of this process's /proc/self/status, in KiB: statusKib("VmRSS:").
inline std::int64_t statusKib(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0) {
            return std::stoll(line.substr(std::strlen(key)));
        }
    }
    return 0;
}

// From now on this process's data (heap and private mappings, whatever allocates them) may grow
// by `bytes` at most: a larger allocation fails.
inline void limitDataGrowth(std::uint64_t bytes) {
    std::ifstream status("/proc/self/status");
    std::uint64_t kib = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmData:", 0) == 0) {
            kib = std::stoull(line.substr(7));
        }
    }
    rlimit limit{};
    getrlimit(RLIMIT_DATA, &limit);
    limit.rlim_cur = kib * 1024 + bytes;
    setrlimit(RLIMIT_DATA, &limit);
}

}  // namespace tessellor::test_support
