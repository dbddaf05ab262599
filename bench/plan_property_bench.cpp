// How many combinations of the tile options the property test cuts and checks a second, in
// process, with tiles in a folder in memory: a fixed seed, so runs compare. Prints a section of
// bench/RESULTS.md.
//   tessellor_bench_plan_property [COMBINATIONS]

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "split/plan_property.h"

int main(int argc, char** argv) {
    using namespace tessellor::split::property;
    const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5000;
    constexpr std::uint64_t kSeed = 1;
    Checker checker;
    std::uint64_t cut = 0, refused = 0, failed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t own = caseSeed(kSeed, i);
        const Outcome outcome = checker.check(combination(own), own);
        cut += outcome.cut;
        refused += outcome.refused;
        failed += !outcome.failure.empty();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "## Tile options, random combinations through the split\n\n"
        "%llu combinations (seed %llu) cut from pictures of up to 64x48 and checked "
        "against the source's pixels, one encoding thread: %llu cut, %llu refused, "
        "%llu failed, in %.1f s: **%.0f combinations a second**.\n\n",
        static_cast<unsigned long long>(count), static_cast<unsigned long long>(kSeed),
        static_cast<unsigned long long>(cut), static_cast<unsigned long long>(refused),
        static_cast<unsigned long long>(failed), seconds, static_cast<double>(count) / seconds);
    return failed == 0 ? 0 : 1;
}
