// What the preview does when only the grid changes on a 24 MP picture that is already decoded:
// the kept picture is found by its file's key, the old cutting lines are drawn off it and the
// new ones on, and the window scales it to its size as its paint does.

#include <benchmark/benchmark.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <optional>

#include "codecs/raster.h"
#include "sources/picture_cache.h"
#include "sources/split_lines.h"

namespace {

namespace fs = std::filesystem;
using tessellor::codecs::Raster;

void BM_PreviewRedrawOnNewColumnCount(benchmark::State& state) {
    const fs::path file = fs::temp_directory_path() / "tessellor-bench-preview.key";
    std::ofstream(file) << "the key of the kept picture";
    tessellor::sources::PictureCache cache;
    const auto decode = [] {
        Raster picture(6000, 4000);
        for (int y = 0; y < picture.height(); ++y) {
            std::uint8_t* row = picture.row(y);
            for (int x = 0; x < picture.width() * 3; ++x) {
                row[x] = static_cast<std::uint8_t>(x ^ y);
            }
        }
        return picture;
    };
    cache.get(file, decode);  // the first decode is not what is measured
    std::optional<tessellor::sources::SplitLines> drawn;
    int columns = 2;
    for (auto _ : state) {
        Raster& picture = *cache.find(file);
        if (drawn) {
            tessellor::sources::drawSplitLines(picture, *drawn);
        }
        drawn =
            tessellor::sources::splitLinesFor(picture.width(), picture.height(), columns, 4, false);
        tessellor::sources::drawSplitLines(picture, *drawn);
        const QImage shown(static_cast<const uchar*>(picture.row(0)), picture.width(),
                           picture.height(), static_cast<qsizetype>(picture.stride()),
                           QImage::Format_RGB888);
        if (state.range(0) != 0) {
            const QImage painted =
                shown.scaled(QSize(600, 400), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            benchmark::DoNotOptimize(painted.constBits());
        }
        benchmark::DoNotOptimize(shown.constBits());
        columns = columns % 12 + 2;
    }
    fs::remove(file);
}
// Argument 0: the redraw alone; 1: with the smooth scaling that the next paint does.
BENCHMARK(BM_PreviewRedrawOnNewColumnCount)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
