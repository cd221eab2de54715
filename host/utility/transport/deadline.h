// How long a wait in the OS may last so that it ends at a deadline: every transport waits
// this way, so none ends a wait just before its deadline and spins.
#pragma once

#include <chrono>

namespace kutility {
namespace detail {

using Clock = std::chrono::steady_clock;

// The time left until `deadline` in whole `Unit`s, rounded up so that a wait never ends just
// before it; 0 once it has passed.
template <class Unit>
typename Unit::rep timeLeft(Clock::time_point deadline) {
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    return std::chrono::ceil<Unit>(left).count();
}

}  // namespace detail
}  // namespace kutility
