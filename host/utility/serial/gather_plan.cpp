#include "gather_plan.h"

#include <algorithm>

namespace kutility {

namespace {

using std::chrono::microseconds;

// Scheduling and a writer's own pace vary by this much around the line speed; a watch for the
// end byte that allows for it costs nothing when the byte comes sooner.
constexpr microseconds kWatchSlack{1000};
// A shorter gathering saves no wake-up worth its cost.
constexpr microseconds kShortestGathering{200};

}  // namespace

void GatherPlan::reset(const SerialSettings& settings) {
    m_settings = settings;
    m_lastLength = 0;
    m_lastEnd = Clock::time_point();
}

void GatherPlan::delivered(std::size_t length, Clock::time_point lastByte) {
    m_lastLength = length;
    m_lastEnd = lastByte;
}

Gathering GatherPlan::next(const MessageCutter& cutter, Clock::time_point now) const {
    const SerialSettings& s = m_settings;
    const Gathering none;
    const bool counted = s.length > 0;
    if ((s.endByte < 0 && !counted) || s.endByte == 0 || cutter.awaitingPause()) {
        return none;
    }

    // Where the message stands: the bytes it has and when the last of them came; before its
    // first byte, right behind the last message, if the line may go on at once.
    std::size_t have = 0;
    Clock::time_point from;
    if (cutter.inMessage()) {
        if (!counted) {
            // A line that began after a pause is read byte by byte: woken from a long watch
            // just before its end, the wait handed long lines on 0.1 ms later, to save
            // wake-ups that cost nothing at a card a second.
            return none;
        }
        have = MsgBuffer::kCapacity - cutter.room();
        from = cutter.lastByte();
    } else if (m_lastLength > 0) {
        from = m_lastEnd;
    } else {
        return none;
    }
    // The message's length as far as it can be told: the count, else the last message's.
    const std::size_t expected = counted ? static_cast<std::size_t>(s.length) : m_lastLength;
    if (expected <= have || expected >= kLongestGathered) {
        return none;
    }

    const microseconds character(s.characterMicros());
    const Clock::time_point end =
        from + character * static_cast<long long>(expected - have);  // at the line speed
    Clock::time_point bound = cutter.deadline();
    if (s.startByte < 0 || s.endByte < 0) {
        bound = std::min(bound, now + microseconds(s.effectiveGapMicros() / 2));
    }
    Clock::time_point until;
    if (counted) {
        // Awake half a character before the last byte is due, to see it come.
        until = std::min(end - character / 2, bound);
    } else if (end > bound) {
        return none;  // the line could not end within the gathering
    } else {
        // Messages back to back: the driver wakes the wait at the end byte.
        until = std::min(end + 2 * character + kWatchSlack, bound);
    }
    if (until - now < std::max(kShortestGathering, 2 * character)) {
        return none;
    }
    Gathering gathering;
    if (s.endByte > 0) {
        gathering.watchUntil = until;
    } else {
        gathering.sleepUntil = until;
    }
    return gathering;
}

}  // namespace kutility
