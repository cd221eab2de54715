// asio brings in the Windows headers in the order Winsock needs.
#include <asio/windows/object_handle.hpp>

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

struct InterruptWatch::Platform {
    explicit Platform(asio::io_context& context) : object(context) {
        HANDLE copy = nullptr;
        if (g_event.handle != nullptr &&
            ::DuplicateHandle(::GetCurrentProcess(), g_event.handle, ::GetCurrentProcess(), &copy,
                              0, FALSE, DUPLICATE_SAME_ACCESS)) {
            std::error_code ignored;
            object.assign(copy, ignored);
        }
    }
    asio::windows::object_handle object;
};

void* interruptEvent() {
    return g_event.handle;
}

void raiseInterruptSignal() {
    ::SetEvent(g_event.handle);
}

void lowerInterruptSignal() {
    ::ResetEvent(g_event.handle);
}

InterruptWatch::InterruptWatch(asio::io_context& context)
    : m_context(context), m_platform(std::make_unique<Platform>(context)) {}

InterruptWatch::~InterruptWatch() = default;

void waitForInterruptSignal(InterruptWatch::Platform& platform, std::function<void()> onSignal) {
    if (!platform.object.is_open())
        return;
    platform.object.async_wait([onSignal](const std::error_code& error) {
        if (!error)
            onSignal();
    });
}

void cancelInterruptWait(InterruptWatch::Platform& platform) {
    std::error_code ignored;
    platform.object.cancel(ignored);
}

}  // namespace detail
}  // namespace kutility
