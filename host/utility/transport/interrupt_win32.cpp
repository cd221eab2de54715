#include <windows.h>

#include "interrupt_platform.h"

namespace kutility {
namespace detail {

namespace {

// Signalled while waits are interrupted; made when the library loads.
struct InterruptEvent {
    HANDLE handle = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

const InterruptEvent g_event;

}  // namespace

void* interruptEvent() {
    return g_event.handle;
}

void raiseInterruptSignal() {
    ::SetEvent(g_event.handle);
}

void lowerInterruptSignal() {
    ::ResetEvent(g_event.handle);
}

}  // namespace detail
}  // namespace kutility
