#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include "interrupt.h"
#include "stop_signal.h"

namespace comid {

namespace {

volatile std::sig_atomic_t g_stop = 0;
int g_wakeRead = -1;
int g_wakeWrite = -1;

void onSignal(int signal) {
    if (g_stop != 0) {
        // Asked twice: do not wait for the read in progress.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_stop = 1;
    kutility::interruptWaits();  // a read waiting for a card ends now
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_wakeWrite, &byte, 1);
    errno = saved;
}

}  // namespace

void installStopHandlers() {
    int fds[2];
    if (g_wakeRead < 0 && ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_wakeRead = fds[0];
        g_wakeWrite = fds[1];
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() {
    return g_stop != 0;
}

bool waitForStop(int ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!stopRequested()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd wake{g_wakeRead, POLLIN, 0};
        ::poll(&wake, g_wakeRead >= 0 ? 1 : 0, static_cast<int>(left));
    }
    return stopRequested();
}

}  // namespace comid
