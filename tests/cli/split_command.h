// Runs the batch command as a user would, through the shell, in a scratch folder of its own.

#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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
