// Winsock before the rest of the Windows headers, as it needs.
#include <winsock2.h>

#include "interrupt_platform.h"
#include "socket_wait.h"

namespace kutility {
namespace detail {

// WSAPoll cannot wait for the interrupt event too, so the socket's input is made an event.
int waitReadable(std::uintptr_t socket, int timeoutMs, int& error) {
    const auto handle = static_cast<SOCKET>(socket);
    const WSAEVENT readable = ::WSACreateEvent();
    if (readable == WSA_INVALID_EVENT) {
        error = ::WSAGetLastError();
        return -1;
    }
    // Signalled at once when input is pending already.
    if (::WSAEventSelect(handle, readable, FD_READ | FD_CLOSE) == SOCKET_ERROR) {
        error = ::WSAGetLastError();
        ::WSACloseEvent(readable);
        return -1;
    }
    const HANDLE events[2] = {readable, static_cast<HANDLE>(interruptEvent())};
    const DWORD count = events[1] != nullptr ? 2 : 1;
    const DWORD result =
        ::WaitForMultipleObjects(count, events, FALSE, static_cast<DWORD>(timeoutMs));
    const DWORD waitError = ::GetLastError();
    ::WSAEventSelect(handle, nullptr, 0);  // the socket stays non-blocking, as the caller wants
    ::WSACloseEvent(readable);
    if (result == WAIT_FAILED) {
        error = static_cast<int>(waitError);
        return -1;
    }
    return result == WAIT_OBJECT_0 ? 1 : 0;
}

}  // namespace detail
}  // namespace kutility
