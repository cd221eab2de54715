#include <poll.h>

#include <cerrno>

#include "interrupt_platform.h"
#include "socket_wait.h"

namespace kutility {
namespace detail {

int waitReadable(std::uintptr_t socket, int timeoutMs, int& error) {
    pollfd entries[2] = {{static_cast<int>(socket), POLLIN, 0}, {interruptDescriptor(), POLLIN, 0}};
    const int ready = ::poll(entries, entries[1].fd >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0) {
        if (errno == EINTR) {
            return 0;
        }
        error = errno;
        return -1;
    }
    return ready > 0 && entries[0].revents != 0 ? 1 : 0;
}

}  // namespace detail
}  // namespace kutility
