#include <winsock2.h>

#include "socket_wait.h"

namespace kutility {
namespace detail {

int waitReadable(std::uintptr_t socket, int timeoutMs, int& error) {
    WSAPOLLFD entry{};
    entry.fd = static_cast<SOCKET>(socket);
    entry.events = POLLRDNORM;
    const int ready = ::WSAPoll(&entry, 1, timeoutMs);
    if (ready == SOCKET_ERROR) {
        error = ::WSAGetLastError();
        return -1;
    }
    return ready > 0 ? 1 : 0;
}

}  // namespace detail
}  // namespace kutility
