#include <sys/socket.h>

#include "listen_socket.h"

namespace comid {

void setListenSocketExclusive(std::uintptr_t socket) {
    // Linux never lets two sockets listen on one port with it; it only skips TIME_WAIT.
    const int on = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace comid
