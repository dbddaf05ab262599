// What the preview costs on large pictures: a redraw after a change of the grid (999 columns,
// then the rows or "Equal" changed) on the copy already kept, with the window's scaling to its
// size; the one read that makes the copy; the first picture a click shows; and the peak memory
// of the whole preview path.
//
// Pictures, made once under the temp folder and reused: a 6000 x 4000 JPEG (24 MP), a
// 24576 x 6144 panorama (151 MP), a 30000 x 30000 JPEG (900 MP), and the 35-byte GIF whose
// header claims 30000 x 30000.
// Peak memory is measured in a child process of this program that runs the preview path alone:
// resident memory at its peak (VmHWM) less what the process held before it started.
//   tessellor_bench_preview                      the benchmarks
//   tessellor_bench_preview --peak preview FILE  one child run, as the benchmarks start it

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "app/preview_image.h"
#include "codecs/picture_decoder.h"
#include "sources/preview_picture.h"
#include "sources/preview_read.h"

namespace {

namespace fs = std::filesystem;
using tessellor::sources::PreviewPicture;

struct Picture {
    const char* name;
    int width;
    int height;
    const char* file;
};

const Picture kPictures[] = {
    {"24MP", 6000, 4000, "photo-6000x4000.jpg"},
    {"151MP-pano", 24576, 6144, "photo-24576x6144.jpg"},
    {"900MP", 30000, 30000, "photo-30000x30000.jpg"},
    {"lying-gif", 30000, 30000, "screen-30000x30000.gif"},
};

fs::path corpusFolder() {
    return fs::temp_directory_path() / "tessellor-bench-preview";
}

// A photo-like JPEG: smooth gradients with a little grain, written row by row under a
// temporary name, so that a run stopped halfway leaves nothing to reuse.
void writePhoto(const fs::path& file, int width, int height) {
    const fs::path part = file.string() + ".part";
    std::unique_ptr<std::FILE, decltype(&std::fclose)> out(std::fopen(part.c_str(), "wb"),
                                                           &std::fclose);
    if (!out) {
        throw std::runtime_error("cannot write " + part.string());
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out.get());
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 3);
    std::uint32_t noise = 2166136261u;
    const int scale = std::max(1, width / 6000);
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 28) - 8;
            row[x * 3 + 0] = static_cast<JSAMPLE>(std::clamp(x / scale / 16 % 256 + grain, 0, 255));
            row[x * 3 + 1] = static_cast<JSAMPLE>(std::clamp(y / scale / 12 % 256 + grain, 0, 255));
            row[x * 3 + 2] =
                static_cast<JSAMPLE>(std::clamp((x + y) / scale / 28 % 256 + grain, 0, 255));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    out.reset();
    fs::rename(part, file);
}

// A 1 x 1 frame on a white screen of 30000 x 30000: 35 bytes.
void writeLyingGif(const fs::path& file) {
    const unsigned char bytes[] = {'G',  'I',  'F',  '8',  '9',  'a',  0x30, 0x75, 0x30,
                                   0x75, 0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                                   0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,
                                   0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

fs::path pictureFile(const Picture& picture) {
    const fs::path file = corpusFolder() / picture.file;
    if (!fs::exists(file)) {
        fs::create_directories(corpusFolder());
        if (file.extension() == ".gif") {
            writeLyingGif(file);
        } else {
            std::fprintf(stderr, "making %s once...\n", file.c_str());
            writePhoto(file, picture.width, picture.height);
        }
    }
    return file;
}

// The grids a user goes through: 999 columns, then the rows changed, then "Equal" ticked.
struct Grid {
    int columns;
    int rows;
    bool equal;
};
constexpr Grid kGrids[] = {{999, 4, false}, {999, 5, false}, {999, 5, true}, {998, 5, true}};

// One redraw as the window makes it: the lines changed on the kept copy, then, unless
// `screenWidth` is 0, the copy scaled to the preview's size and made a pixmap as its paint does.
void redraw(PreviewPicture& preview, const fs::path& file, const Grid& grid, int screenWidth) {
    const tessellor::codecs::Raster& copy =
        preview.draw(file, grid.columns, grid.rows, grid.equal).pixels;
    const QImage shown(static_cast<const uchar*>(copy.row(0)), copy.width(), copy.height(),
                       static_cast<qsizetype>(copy.stride()), QImage::Format_RGB888);
    if (screenWidth > 0) {
        const QSize pixels = shown.size().scaled(screenWidth, 100000, Qt::KeepAspectRatio);
        const QPixmap painted = QPixmap::fromImage(tessellor::app::scaledForScreen(shown, pixels));
        benchmark::DoNotOptimize(painted.cacheKey());
    }
    benchmark::DoNotOptimize(shown.constBits());
}

// The copy of each picture, read once for all the redraw benchmarks.
PreviewPicture& previewOf(const fs::path& file) {
    static std::map<fs::path, std::unique_ptr<PreviewPicture>> previews;
    std::unique_ptr<PreviewPicture>& preview = previews[file];
    if (!preview) {
        preview = std::make_unique<PreviewPicture>();
        preview->draw(file, 3, 4, false);
    }
    return *preview;
}

void BM_Redraw(benchmark::State& state, const Picture& picture) {
    const fs::path file = pictureFile(picture);
    PreviewPicture& preview = previewOf(file);
    std::size_t i = 0;
    for (auto _ : state) {
        redraw(preview, file, kGrids[i++ % std::size(kGrids)], static_cast<int>(state.range(0)));
    }
}

void BM_ReadAndReduce(benchmark::State& state, const Picture& picture) {
    const fs::path file = pictureFile(picture);
    for (auto _ : state) {
        PreviewPicture preview;
        benchmark::DoNotOptimize(preview.draw(file, 3, 4, false).pixels.row(0));
    }
    state.counters["MP"] = static_cast<double>(picture.width) * picture.height / 1e6;
}

// A click's first pictures as the preview's reader makes them, for a preview `range(0)` pixels
// wide and 3/4 as tall: the read ends with the first whole picture (sharp at that size, or the
// copy itself); the first picture handed out at all (the rows read so far count) is a counter.
void BM_FirstPicture(benchmark::State& state, const Picture& picture) {
    using Clock = std::chrono::steady_clock;
    const fs::path file = pictureFile(picture);
    const int boxWidth = static_cast<int>(state.range(0));
    double firstTotal = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const auto sinceStart = [&] {
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        std::optional<double> first;
        bool sharp = false;
        tessellor::sources::EarlyCopies early;
        early.sharp = [&](tessellor::sources::ReducedPicture) {
            sharp = true;
            first = first.value_or(sinceStart());
        };
        early.partial = [&](tessellor::sources::ReducedPicture) {
            first = first.value_or(sinceStart());
        };
        try {
            tessellor::sources::readPreviewPicture(file, tessellor::codecs::Orient::Upright,
                                                   boxWidth, boxWidth * 3 / 4, early,
                                                   [&] { return sharp; });
        } catch (const tessellor::sources::ReadStopped&) {
            // The whole copy that follows is not timed here.
        }
        firstTotal += first.value_or(sinceStart());
    }
    state.counters["first_ms"] = firstTotal / static_cast<double>(state.iterations());
}

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line[length] == ':') {
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
        }
    }
    return -1;
}

// The child: "preview" runs the window's path (read and reduce, redraw at 999 columns, scale to
// a preview 1600 pixels wide); "whole" decodes the full picture as the preview did before.
// Prints the resident KiB before and at the peak.
int peakChild(const std::string& path, const std::string& file) {
    const long before = statusKiB("VmRSS");
    if (path == "preview") {
        PreviewPicture preview;
        for (const Grid& grid : kGrids) {
            redraw(preview, file, grid, 1600);
        }
    } else {
        const tessellor::codecs::Raster whole = tessellor::codecs::decodePicture(file);
        benchmark::DoNotOptimize(whole.row(0));
    }
    std::printf("%ld %ld\n", before, statusKiB("VmHWM"));
    return 0;
}

void BM_PeakMemory(benchmark::State& state, const Picture& picture, const char* path) {
    const fs::path file = pictureFile(picture);
    long before = 0;
    long peak = 0;
    for (auto _ : state) {
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            ::execl("/proc/self/exe", "tessellor_bench_preview", "--peak", path, file.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        char text[64] = {};
        const ssize_t got = ::read(pipeEnds[0], text, sizeof text - 1);
        ::close(pipeEnds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(text, "%ld %ld", &before, &peak) != 2) {
            state.SkipWithError("the child failed");
            return;
        }
    }
    state.counters["peak_MiB"] = static_cast<double>(peak - before) / 1024;
    state.counters["process_MiB"] = static_cast<double>(peak) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        return peakChild(argv[2], argv[3]);
    }
    for (const Picture& picture : kPictures) {
        const std::string name = picture.name;
        // Argument: the preview's width on screen; 0 leaves the scaling out.
        benchmark::RegisterBenchmark(("BM_PreviewRedraw/" + name).c_str(), BM_Redraw, picture)
            ->Arg(0)
            ->Arg(217)
            ->Arg(1600)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_PreviewReadAndReduce/" + name).c_str(), BM_ReadAndReduce,
                                     picture)
            ->Iterations(picture.width * picture.height > 100'000'000 ? 1 : 5)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_PreviewFirstPicture/" + name).c_str(), BM_FirstPicture,
                                     picture)
            ->Arg(217)
            ->Arg(1600)
            ->Iterations(picture.width * picture.height > 100'000'000 ? 2 : 5)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const char* path : {"preview", "whole"}) {
            benchmark::RegisterBenchmark(("BM_PreviewPeakMemory/" + name + "/" + path).c_str(),
                                         BM_PeakMemory, picture, path)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
