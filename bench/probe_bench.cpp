// How long the source list takes to learn the sizes of a folder of large photos: reading the
// JPEG headers and checking that each file is whole, against decoding every picture in full.
//
// The corpus (200 JPEGs of 4000 x 3000 with a 32 KiB Exif-like segment before the frame header,
// as cameras write) is made once under the temp folder and reused by later runs. A file that
// ends in its EOI marker is checked from its last bytes; one with data after the EOI (a phone's
// trailer) has its scan walked to the EOI, which the last benchmark times on 20 such files.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codecs/picture_decoder.h"

namespace {

namespace fs = std::filesystem;
using tessellor::codecs::decodePicture;
using tessellor::codecs::readPictureSize;

constexpr int kFiles = 200;
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr std::size_t kExifBytes = 32 * 1024;
constexpr int kTrailerFiles = 20;

fs::path corpusFolder() {
    return fs::temp_directory_path() / "tessellor-bench-probe";
}

fs::path corpusFile(int i) {
    return corpusFolder() / ("photo-" + std::to_string(i) + ".jpg");
}

// A photo-like picture: smooth gradients with a little texture, different for every file.
void writePhoto(const fs::path& file, int seed) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "wb"),
                                                           &std::fclose);
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out.get());
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JOCTET> exif(kExifBytes, 0x5A);
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    std::vector<JSAMPLE> row(static_cast<std::size_t>(kWidth) * 3);
    std::uint32_t noise = 2166136261u ^ static_cast<std::uint32_t>(seed);
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 28) - 8;
            row[x * 3 + 0] =
                static_cast<JSAMPLE>(std::clamp((x + seed * 7) / 16 % 256 + grain, 0, 255));
            row[x * 3 + 1] =
                static_cast<JSAMPLE>(std::clamp((y + seed * 3) / 12 % 256 + grain, 0, 255));
            row[x * 3 + 2] = static_cast<JSAMPLE>(std::clamp((x + y) / 28 % 256 + grain, 0, 255));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
}

fs::path trailerFile(int i) {
    return corpusFolder() / ("photo-trailer-" + std::to_string(i) + ".jpg");
}

const std::vector<fs::path>& corpus() {
    static const std::vector<fs::path> files = [] {
        fs::create_directories(corpusFolder());
        std::vector<fs::path> list;
        for (int i = 0; i < kFiles; ++i) {
            const fs::path file = corpusFile(i);
            std::error_code ec;
            if (!fs::exists(file, ec) || fs::file_size(file, ec) < kExifBytes) {
                writePhoto(file, i);
            }
            list.push_back(file);
        }
        return list;
    }();
    return files;
}

// Some of the corpus again, each with a trailer after the EOI marker that holds no EOI itself.
const std::vector<fs::path>& trailerCorpus() {
    static const std::vector<fs::path> files = [] {
        std::vector<fs::path> list;
        for (int i = 0; i < kTrailerFiles; ++i) {
            const fs::path file = trailerFile(i);
            std::error_code ec;
            if (!fs::exists(file, ec)) {
                const fs::path source = corpus()[static_cast<std::size_t>(i)];
                const fs::path part = file.string() + ".part";
                fs::copy_file(source, part, fs::copy_options::overwrite_existing);
                std::unique_ptr<std::FILE, decltype(&std::fclose)> out(
                    std::fopen(part.c_str(), "ab"), &std::fclose);
                const std::vector<char> trailer(64 * 1024, '\xFF');
                if (!out ||
                    std::fwrite(trailer.data(), 1, trailer.size(), out.get()) != trailer.size()) {
                    throw std::runtime_error("cannot write " + part.string());
                }
                out.reset();
                fs::rename(part, file);
            }
            list.push_back(file);
        }
        return list;
    }();
    return files;
}

void BM_ReadSizesOfFolder(benchmark::State& state) {
    const auto& files = corpus();
    for (auto _ : state) {
        long long pixels = 0;
        for (const fs::path& file : files) {
            const auto size = readPictureSize(file);
            pixels += static_cast<long long>(size.width) * size.height;
        }
        benchmark::DoNotOptimize(pixels);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

void BM_DecodeFolder(benchmark::State& state) {
    const auto& files = corpus();
    for (auto _ : state) {
        long long pixels = 0;
        for (const fs::path& file : files) {
            const auto raster = decodePicture(file);
            pixels += static_cast<long long>(raster.width()) * raster.height();
        }
        benchmark::DoNotOptimize(pixels);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

void BM_ReadSizesOfFilesWithTrailers(benchmark::State& state) {
    const auto& files = trailerCorpus();
    for (auto _ : state) {
        long long pixels = 0;
        for (const fs::path& file : files) {
            const auto size = readPictureSize(file);
            pixels += static_cast<long long>(size.width) * size.height;
        }
        benchmark::DoNotOptimize(pixels);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
}

BENCHMARK(BM_ReadSizesOfFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFolder)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadSizesOfFilesWithTrailers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
