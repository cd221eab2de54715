#include <windows.h>

#include <atomic>

#include "interrupt.h"
#include "stop_signal.h"

namespace comid {

namespace {

std::atomic<bool> g_stop{false};
HANDLE g_wake = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    if (g_stop.exchange(true)) {
        return FALSE;  // asked twice: let the default handler end the program
    }
    kutility::interruptWaits();  // a read waiting for a card ends now
    ::SetEvent(g_wake);
    return TRUE;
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
