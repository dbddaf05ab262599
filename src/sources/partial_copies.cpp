#include "sources/partial_copies.h"

#include <utility>

namespace tessellor::sources {

PartialCopies::PartialCopies(Hand hand, std::function<Clock::time_point()> now)
    : m_hand(std::move(hand)), m_now(std::move(now)), m_start(m_now()) {}

bool PartialCopies::due(int done, int total) {
    if (!m_hand || done <= 0 || done >= total)
        return false;
    const Clock::time_point now = m_now();
    if (!m_paceFrom) {
        m_paceFrom.emplace(now, done);
        return false;
    }
    const auto& [paceStart, paceDone] = *m_paceFrom;
    if (static_cast<long long>(done) * 8 < total || now - m_start < kFirstAfter ||
        (m_last && now - *m_last < kApart) || done <= paceDone)
        return false;
    // The rest at the pace so far.
    const Clock::duration left = (now - paceStart) * (total - done) / (done - paceDone);
    return left >= kNearlyDone;
}

void PartialCopies::hand(ReducedPicture partial) {
    m_last = m_now();
    m_hand(std::move(partial));
}

}  // namespace tessellor::sources
