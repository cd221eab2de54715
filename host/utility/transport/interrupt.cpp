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
    // Flag first, then the OS object, then signal again if an interrupt came meanwhile: the
    // two agree whatever the interleaving with interruptWaits.
    g_interrupted.store(false);
    detail::lowerInterruptSignal();
    if (g_interrupted.load()) {
        detail::raiseInterruptSignal();
    }
}

bool waitsInterrupted() {
    return g_interrupted.load();
}

}  // namespace kutility
