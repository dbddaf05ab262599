#include "sources/partial_copies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace tessellor::sources {
namespace {

using std::chrono::milliseconds;

// When a read hands out what it has so far: not before 90 ms, not before an eighth of it, not
// within 250 ms of the last one, and not when the rest should take less than 40 ms at the pace
// since it was first asked (at 10 rows, 10 ms after the start, unless a case says otherwise).
TEST(PartialCopiesTest, ASlowReadShowsItselfNowAndThen) {
    const struct {
        int done, total, at;  // at: ms since the start
        std::optional<int> lastAt;
        bool due;
        int firstAt = 10;
    } cases[] = {
        {200, 1000, 100, {}, true},          // 379 ms left
        {200, 1000, 80, {}, false},          // too soon
        {100, 1000, 500, {}, false},         // too little read
        {125, 1000, 500, {}, true},          // an eighth
        {900, 1000, 100, {}, false},         // 10 ms left
        {900, 1000, 400, {}, true},          // 44 ms left
        {1000, 1000, 400, {}, false},        // done
        {500, 1000, 400, 200, false},        // 200 ms after the last
        {500, 1000, 450, 200, true},         // 250 ms after it
        {200, 1000, 2005, {}, false, 2000},  // decoded whole before its first row: 21 ms left
        {0, 0, 400, {}, false},
    };
    for (const auto& c : cases) {
        PartialCopies::Clock::time_point now{};
        const auto start = now;
        PartialCopies copies([](ReducedPicture) {}, [&now] { return now; });
        now = start + milliseconds(c.firstAt);
        EXPECT_FALSE(copies.due(10, c.total));
        if (c.lastAt) {
            now = start + milliseconds(*c.lastAt);
            copies.hand({});
        }
        now = start + milliseconds(c.at);
        EXPECT_EQ(copies.due(c.done, c.total), c.due)
            << c.done << " of " << c.total << " at " << c.at << " ms";
    }
}

TEST(PartialCopiesTest, NothingIsDueWithNoOneToHandItTo) {
    PartialCopies::Clock::time_point now{};
    PartialCopies copies({}, [&now] { return now; });
    now += milliseconds(1000);
    EXPECT_FALSE(copies.due(500, 1000));
}

}  // namespace
}  // namespace tessellor::sources
