// Runs the batch command as a user would, through the shell, in a scratch folder of its own.

#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tessellor::cli::test {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// `text` as one word for the shell, whatever it holds.
inline std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A 24-bit BMP of grey noise, which no encoder can make small or fast.
inline void writeNoiseBmp(const fs::path& file, int width, int height) {
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t imageBytes = rowBytes * static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> data(54 + imageBytes);
    const auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            data[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    data[0] = 'B';
    data[1] = 'M';
    put32(2, static_cast<std::uint32_t>(data.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    data[26] = 1;
    data[28] = 24;
    put32(34, imageBytes);
    std::uint32_t state = 12345;
    for (std::size_t i = 54; i < data.size(); ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = static_cast<std::uint8_t>(state >> 16);
    }
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

// How `startSplit` connects the command: its standard error goes to `errFile` (nowhere when
// empty); its standard output is a pipe of `pipeBytes` (the system's size when 0) whose reader is
// gone when `readerGone`, with SIGPIPE ignored as a supervisor may leave it.
struct SplitPipe {
    fs::path errFile;
    int pipeBytes = 0;
    bool readerGone = false;
};

struct StartedSplit {
    pid_t pid = -1;
    int out = -1;  // the pipe's read end, or -1 when its reader is gone
};

// Starts the batch command in the background, without a shell, with `arguments`.
inline StartedSplit startSplit(const std::vector<std::string>& arguments, const SplitPipe& how) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    if (how.pipeBytes > 0)
        ::fcntl(ends[0], F_SETPIPE_SZ, how.pipeBytes);
    if (how.readerGone) {
        ::close(ends[0]);
        ends[0] = -1;
    }
    const std::string errFile = how.errFile.empty() ? "/dev/null" : how.errFile.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (how.readerGone)
            std::signal(SIGPIPE, SIG_IGN);
        ::dup2(ends[1], STDOUT_FILENO);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(TESSELLOR_SPLIT)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(TESSELLOR_SPLIT, argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    return {pid, ends[0]};
}

// Whether process `pid`'s main thread is blocked writing to a full pipe.
inline bool blockedWritingPipe(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
    const std::string where{std::istreambuf_iterator<char>(in), {}};
    return where.find("pipe_write") != std::string::npos;
}

// A scratch folder holding in/a.png (7 x 5) and in/sub/b.JPG (16 x 16).
class TessellorSplitTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("tessellor-cli-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "in" / "sub");
        fs::copy_file(TESSELLOR_FIXTURES "/decode/png-rgb-8.png", m_dir / "in" / "a.png");
        fs::copy_file(TESSELLOR_FIXTURES "/decode/jpeg-baseline.jpg",
                      m_dir / "in" / "sub" / "b.JPG");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Runs a shell command line; its standard error is kept apart from its output.
    Result shell(const std::string& command) {
        const fs::path err = m_dir / "stderr.txt";
        Result result;
        FILE* pipe = ::popen(("{ " + command + "; } 2>" + quoted(err.string())).c_str(), "r");
        std::array<char, 4096> buffer{};
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
            result.out.append(buffer.data(), n);
        const int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream in(err);
        result.err.assign(std::istreambuf_iterator<char>(in), {});
        return result;
    }

    // `shellPrefix` runs before the command in the same shell (limits, a time-out).
    Result run(const std::string& arguments, const std::string& shellPrefix = "") {
        return shell(shellPrefix + quoted(TESSELLOR_SPLIT) + " " + arguments);
    }

    std::string path(const std::string& relative) { return (m_dir / relative).string(); }

    fs::path m_dir;
};

}  // namespace tessellor::cli::test
