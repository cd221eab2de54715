// The clock by which the profile cache tells how long ago a file last changed: the real one,
// unless a test moves it on to let time pass for a file written a moment ago, without waiting.
#pragma once

#include <chrono>
#include <cstdint>

#include "export.h"

namespace kutility {
namespace detail {

// How far the profile cache's clock runs ahead of the real one, in nanoseconds.
std::int64_t profileClockAhead();

// Tests: moves the profile cache's clock on by `time` (time passes); reset puts it back.
KUTILITY_API void moveProfileClock(std::chrono::nanoseconds time);
KUTILITY_API void resetProfileClock();

}  // namespace detail
}  // namespace kutility
