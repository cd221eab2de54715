#include "interrupt.h"

#include <atomic>

#include "interrupt_platform.h"

namespace kutility {

namespace {

// Lock-free, so a signal handler may set it.
std::atomic<bool> g_interrupted{false};

}  // namespace

void interruptWaits() {
    g_interrupted.store(true);
    detail::raiseInterruptSignal();
}

void clearInterrupt() {
    detail::lowerInterruptSignal();
    g_interrupted.store(false);
}

bool waitsInterrupted() {
    return g_interrupted.load();
}

}  // namespace kutility
