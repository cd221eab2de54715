#include <winsock2.h>

#include "listen_socket.h"

namespace comid {

void setListenSocketExclusive(std::uintptr_t socket) {
    const BOOL on = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on);
}

}  // namespace comid
