#include <windows.h>

#include <atomic>

#include "interrupt.h"
#include "stop_signal.h"

namespace comid {

namespace {

std::atomic<bool> g_stop{false};
HANDLE g_wake = nullptr;

// Windows ends the process as soon as the handler of a closed console returns (and after some
// five seconds in any case): the handler waits here, so that the program terminates the module
// first. The program's own exit ends this thread.
constexpr DWORD kClosingMs = 10000;

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    const bool again = g_stop.exchange(true);
    if (!again) {
        kutility::interruptWaits();  // a read waiting for a card ends now
        ::SetEvent(g_wake);
    }
    if (event == CTRL_CLOSE_EVENT) {
        ::Sleep(kClosingMs);
        return TRUE;
    }
    return again ? FALSE : TRUE;  // asked twice: let the default handler end the program
}

}  // namespace

void installStopHandlers() {
    if (g_wake == nullptr) {
        g_wake = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() {
    return g_stop.load();
}

bool waitForStop(int ms) {
    if (!stopRequested() && g_wake != nullptr && ms > 0) {
        ::WaitForSingleObject(g_wake, static_cast<DWORD>(ms));
    }
    return stopRequested();
}

}  // namespace comid
