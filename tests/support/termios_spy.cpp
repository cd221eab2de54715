#include "termios_spy.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/timerfd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;

std::map<dev_t, termios>& asked() {
    static std::map<dev_t, termios> settings;
    return settings;
}
std::map<dev_t, std::size_t>& canonical() {
    static std::map<dev_t, std::size_t> counts;
    return counts;
}
std::size_t g_sleeps = 0;

bool deviceOf(int fd, dev_t& device) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    device = st.st_rdev;
    return true;
}

template <class Done>
bool await(int timeoutMs, Done done) {
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tcsetattr(int fd, int action,
                                                                const termios* settings) noexcept {
    using Real = int (*)(int, int, const termios*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "tcsetattr"));
    dev_t device{};
    const bool known = settings != nullptr && deviceOf(fd, device);
    const int answer = real(fd, action, settings);
    if (known) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            asked()[device] = *settings;
            if ((settings->c_lflag & ICANON) != 0) {
                ++canonical()[device];
            }
        }
        g_changed.notify_all();
    }
    return answer;
}

extern "C" __attribute__((visibility("default"))) int timerfd_settime(int fd, int flags,
                                                                      const itimerspec* value,
                                                                      itimerspec* old) noexcept {
    using Real = int (*)(int, int, const itimerspec*, itimerspec*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "timerfd_settime"));
    const int answer = real(fd, flags, value, old);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_sleeps;
    }
    g_changed.notify_all();
    return answer;
}

namespace testing_support {

bool lastTermiosAskedFor(int fd, termios& settings) {
    dev_t device{};
    if (!deviceOf(fd, device)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = asked().find(device);
    if (found == asked().end()) {
        return false;
    }
    settings = found->second;
    return true;
}

std::size_t lineGatherings(int fd) {
    dev_t device{};
    if (!deviceOf(fd, device)) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    return canonical()[device];
}

bool awaitLineGatherings(int fd, std::size_t count, int timeoutMs) {
    dev_t device{};
    return deviceOf(fd, device) && await(timeoutMs, [&] { return canonical()[device] >= count; });
}

std::size_t timedSleeps() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_sleeps;
}

bool awaitTimedSleeps(std::size_t count, int timeoutMs) {
    return await(timeoutMs, [&] { return g_sleeps >= count; });
}

}  // namespace testing_support
