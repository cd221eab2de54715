#include "profile_clock.h"

#include <atomic>

namespace kutility {
namespace detail {

namespace {

std::atomic<std::int64_t> g_ahead{0};

}  // namespace

std::int64_t profileClockAhead() {
    return g_ahead.load();
}

void moveProfileClock(std::chrono::nanoseconds time) {
    g_ahead += static_cast<std::int64_t>(time.count());
}

void resetProfileClock() {
    g_ahead = 0;
}

}  // namespace detail
}  // namespace kutility
