// Wall-clock times as JSON events carry them.
#pragma once

#include <chrono>
#include <string>

namespace comid {

// RFC 3339 in UTC with milliseconds: "2026-11-01T09:30:05.123Z".
std::string rfc3339Utc(std::chrono::system_clock::time_point when);
std::string rfc3339UtcNow();

}  // namespace comid
