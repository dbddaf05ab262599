#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "sources/reduced_picture.h"

namespace tessellor::sources {

// Decides when a read that is slow hands out its copy as far as it has come, so that a large
// picture shows at once and fills in as it is read. A quick read hands out nothing: a copy that
// is nearly whole would only cost its own drawing.
class PartialCopies {
public:
    using Clock = std::chrono::steady_clock;
    using Hand = std::function<void(ReducedPicture partial)>;

    // The first copy is handed out this long after the start at the soonest, the next ones
    // this far apart.
    static constexpr Clock::duration kFirstAfter = std::chrono::milliseconds(90);
    static constexpr Clock::duration kApart = std::chrono::milliseconds(250);
    // A read expected to end sooner than this hands out nothing more.
    static constexpr Clock::duration kNearlyDone = std::chrono::milliseconds(40);

    // Counts from now. With no `hand`, nothing is ever due.
    explicit PartialCopies(Hand hand, std::function<Clock::time_point()> now = Clock::now);

    // Whether a copy with `done` of `total` rows read is to be handed out now. Less than an
    // eighth of the picture is not worth showing. The pace is taken from the first time it is
    // asked on: a decoder that makes the whole picture before its first row (libheif) then
    // hands out the rest at once.
    bool due(int done, int total);
    void hand(ReducedPicture partial);

private:
    Hand m_hand;
    std::function<Clock::time_point()> m_now;
    Clock::time_point m_start;
    std::optional<std::pair<Clock::time_point, int>> m_paceFrom;  // when first asked, and `done`
    std::optional<Clock::time_point> m_last;                      // when a copy was last handed out
};

}  // namespace tessellor::sources
