// Runs the batch command as a user would, through the shell, in a scratch folder of its own.

#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
