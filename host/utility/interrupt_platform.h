// What each platform provides for interrupting waits: an OS object that a signal handler (or
// another thread) can signal and an asio context can wait on.
#pragma once

#include <asio/io_context.hpp>
#include <functional>
#include <memory>

#include "timed_wait.h"

namespace kutility {
namespace detail {

// Async-signal-safe.
void raiseInterruptSignal();
void lowerInterruptSignal();

// The platform's file also defines InterruptWatch's constructor and destructor.

// For waits outside asio: the OS object that is signalled while waits are interrupted.
// POSIX: a descriptor that is readable then. Windows: a manual-reset event handle.
int interruptDescriptor();
void* interruptEvent();
// `onSignal` runs inside the context's run() when the object is signalled (not when cancelled).
void waitForInterruptSignal(InterruptWatch::Platform& platform, std::function<void()> onSignal);
void cancelInterruptWait(InterruptWatch::Platform& platform);

}  // namespace detail
}  // namespace kutility
