// The tile options' combinations against the source's own pixels (see plan_property.h).
//
// TESSELLOR_PLAN_SEED sets the run's seed (printed with every failure), TESSELLOR_PLAN_CASE runs
// the one combination a failure names, TESSELLOR_PLAN_COMBINATIONS how many a run tries.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "split/plan_property.h"

namespace tessellor::split::property {
namespace {

TEST(PlanPropertyTest, EveryCombinationCutsTheSourcesPixelsOrIsRefusedCleanly) {
    const std::uint64_t seed = environmentNumber("TESSELLOR_PLAN_SEED", std::random_device{}());
    const std::uint64_t only = environmentNumber("TESSELLOR_PLAN_CASE", 0);
    const std::uint64_t count = only ? 1 : environmentNumber("TESSELLOR_PLAN_COMBINATIONS", 5000);
    std::printf("TESSELLOR_PLAN_SEED=%llu\n", static_cast<unsigned long long>(seed));
    Checker checker;
    int failures = 0;
    std::uint64_t cut = 0, refused = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < count && failures < 5; ++i) {
        const std::uint64_t own = only ? only : caseSeed(seed, i);
        const Combination c = combination(own);
        const Outcome outcome = checker.check(c, own);
        cut += outcome.cut;
        refused += outcome.refused;
        if (!outcome.failure.empty()) {
            ++failures;
            ADD_FAILURE() << c.text() << "\n  " << outcome.failure
                          << "\n  replay: TESSELLOR_PLAN_CASE=" << own
                          << " (run seed TESSELLOR_PLAN_SEED=" << seed << ")";
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu combinations: %llu cut, %llu refused, %.0f a second\n",
                static_cast<unsigned long long>(cut + refused),
                static_cast<unsigned long long>(cut), static_cast<unsigned long long>(refused),
                (cut + refused) / seconds);
    // Most combinations cut something: a generator that only made refusals would prove nothing.
    if (!only)
        EXPECT_GT(cut, refused);
}

}  // namespace
}  // namespace tessellor::split::property
