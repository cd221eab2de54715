// Profile files as a site has them: written long before they are read. The profile cache
// trusts a file's signature only once its last change (modification or change time, and the
// change time cannot be set back) lies 2 s in the past, so a benchmark of cached lookups waits
// that long once, after writing its files, rather than timing the re-reads of a fresh file.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <initializer_list>
#include <string>
#include <thread>

namespace bench_support {

// Waits until every file's last change is more than the cache's margin in the past.
inline void waitUntilSettled(std::initializer_list<std::string> paths) {
    constexpr std::time_t kMarginSeconds = 3;  // the cache's 2 s, and a second of its clock
    std::time_t latest = 0;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            latest = std::max({latest, st.st_mtime, st.st_ctime});
        }
    }
    const auto until = std::chrono::system_clock::from_time_t(latest + kMarginSeconds);
    std::this_thread::sleep_until(until);
}

}  // namespace bench_support
