#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <initializer_list>

#include "interrupt.h"
#include "stop_signal.h"

namespace comid {

namespace {

volatile std::sig_atomic_t g_stop = 0;
int g_wakeRead = -1;
int g_wakeWrite = -1;

void onSignal(int signal) {
    const int saved = errno;  // SIGPIPE comes inside a write whose errno the writer reads
    // A reader that left the pipe, or a terminal that closed (closing one can send SIGHUP
    // twice), is no person asking twice: neither ever ends the program before the module is
    // terminated, however often it comes.
    if (g_stop != 0 && signal != SIGPIPE && signal != SIGHUP) {
        // Asked twice: do not wait for the read in progress.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_stop = 1;
    kutility::interruptWaits();  // a read waiting for a card ends now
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
    // A closed terminal (SIGHUP) and a reader of the output that went away (SIGPIPE) end the
    // program as SIGTERM does: the module terminates, so the port is released.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        ::sigaction(signal, &action, nullptr);
    }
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
