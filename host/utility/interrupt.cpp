#include "interrupt.h"

#include <asio/post.hpp>
#include <atomic>

#include "interrupt_platform.h"
#include "timed_wait.h"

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

namespace detail {

void InterruptWatch::arm(std::function<void()> onInterrupt) {
    m_onInterrupt = std::move(onInterrupt);
    waitForInterruptSignal(*m_platform, [this] {
        if (m_onInterrupt)
            m_onInterrupt();
    });
    // Checked after the wait is queued: the flag is set before the OS object is signalled,
    // so an interrupt is either seen here or wakes the queued wait.
    if (waitsInterrupted()) {
        asio::post(m_context, [this] {
            if (m_onInterrupt)
                m_onInterrupt();
        });
    }
}

void InterruptWatch::disarm() {
    m_onInterrupt = nullptr;
    cancelInterruptWait(*m_platform);
}

}  // namespace detail
}  // namespace kutility
