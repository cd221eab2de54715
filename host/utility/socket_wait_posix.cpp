#include <poll.h>

#include <cerrno>

#include "socket_wait.h"

namespace kutility {
namespace detail {

int waitReadable(std::uintptr_t socket, int timeoutMs, int& error) {
    pollfd entry{};
    entry.fd = static_cast<int>(socket);
    entry.events = POLLIN;
    const int ready = ::poll(&entry, 1, timeoutMs);
    if (ready < 0) {
        if (errno == EINTR) {
            return 0;
        }
        error = errno;
        return -1;
    }
    return ready > 0 ? 1 : 0;
}

}  // namespace detail
}  // namespace kutility
