// What each platform provides for interrupting waits: an OS object that a signal handler (or
// another thread) can signal and a waiting thread can wait for in the OS.
#pragma once

namespace kutility {
namespace detail {

// Async-signal-safe.
void raiseInterruptSignal();
void lowerInterruptSignal();

// The OS object that is signalled while waits are interrupted. POSIX: a descriptor that is
// readable then (-1 when it could not be made). Windows: a manual-reset event handle (nullptr
// when it could not be made).
int interruptDescriptor();
void* interruptEvent();

}  // namespace detail
}  // namespace kutility
