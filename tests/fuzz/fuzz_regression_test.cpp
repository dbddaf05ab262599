#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_inputs.h"

namespace {

namespace fs = std::filesystem;
using tessellor::fuzz::formInput;
using tessellor::fuzz::pictureInput;
using tessellor::fuzz::replyInput;
using tessellor::fuzz::versionBlockInput;

using Input = std::function<void(const std::uint8_t*, std::size_t)>;

struct KeptInput {
    std::string target;
    fs::path file;
    Input run;
};

void PrintTo(const KeptInput& input, std::ostream* out) {
    *out << input.file;
}

Input picture(const std::string& extension) {
    return [extension](const std::uint8_t* data, std::size_t size) {
        pictureInput(extension, data, size);
    };
}

// Findings live in tests/fixtures/fuzz/<target>/, seeds of the non-picture targets in
// fuzz/seeds/<target>/ (the picture seeds are the decoder fixtures, tested on their own; the
// WebP, HEIF and JPEG XL seeds are kept with the findings).
std::vector<KeptInput> keptInputs() {
    const std::vector<std::pair<std::string, Input>> targets = {
        {"decode_bmp", picture("bmp")},       {"decode_jpeg", picture("jpg")},
        {"decode_png", picture("png")},       {"decode_gif", picture("gif")},
        {"decode_tiff", picture("tif")},      {"decode_webp", picture("webp")},
        {"decode_heif", picture("heic")},     {"decode_jxl", picture("jxl")},
        {"version_block", versionBlockInput}, {"reply_reading", replyInput},
        {"form_encoding", formInput},
    };
    std::vector<KeptInput> inputs;
    for (const auto& [target, run] : targets) {
        for (const fs::path& folder : {fs::path(TESSELLOR_FIXTURES) / "fuzz" / target,
                                       fs::path(TESSELLOR_FUZZ_SEEDS) / target}) {
            if (!fs::is_directory(folder)) {
                continue;
            }
            std::vector<fs::path> files;
            for (const auto& entry : fs::directory_iterator(folder)) {
                files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                inputs.push_back({target, file, run});
            }
        }
    }
    return inputs;
}

class KeptFuzzInput : public testing::TestWithParam<KeptInput> {};

// Passing means the harness returned: no crash, no sanitizer report, no stray exception.
TEST_P(KeptFuzzInput, IsHandled) {
    std::ifstream in(GetParam().file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    testing::internal::CaptureStderr();
    GetParam().run(bytes.data(), bytes.size());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the libraries must not print";
}

INSTANTIATE_TEST_SUITE_P(Files, KeptFuzzInput, testing::ValuesIn(keptInputs()),
                         [](const testing::TestParamInfo<KeptInput>& info) {
                             std::string name =
                                 info.param.target + "_" + info.param.file.filename().string();
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return name;
                         });

}  // namespace
