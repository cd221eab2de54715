// The one socket option whose meaning differs by platform: a listening port taken again at
// once after a restart (POSIX SO_REUSEADDR), and never shared with another program (Windows,
// where SO_REUSEADDR would let a second program take the port: SO_EXCLUSIVEADDRUSE).
#pragma once

#include <cstdint>

namespace comid {

// `socket` is the native handle of the listening socket, before it is bound.
void setListenSocketExclusive(std::uintptr_t socket);

}  // namespace comid
