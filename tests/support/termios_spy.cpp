#include "termios_spy.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

namespace {

std::mutex g_mutex;
std::map<dev_t, termios>& asked() {
    static std::map<dev_t, termios> settings;
    return settings;
}

bool deviceOf(int fd, dev_t& device) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    device = st.st_rdev;
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tcsetattr(int fd, int action,
                                                                const termios* settings) noexcept {
    using Real = int (*)(int, int, const termios*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "tcsetattr"));
    dev_t device{};
    if (settings != nullptr && deviceOf(fd, device)) {
        std::lock_guard<std::mutex> lock(g_mutex);
        asked()[device] = *settings;
    }
    return real(fd, action, settings);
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

}  // namespace testing_support
