// Waiting for input on a socket in the OS, without threads and without spinning.
#pragma once

#include <cstdint>

namespace kutility {
namespace detail {

// Waits at most `timeoutMs` (0 or more) for `socket` (a native socket handle) to have input or
// an error pending. Answers 1 when it has, 0 when the time ran out, a signal ended the wait
// early (the caller waits again for what is left) or the host interrupts waits
// (kutility::interruptWaits), -1 with the OS error code in `error` when the wait itself failed.
int waitReadable(std::uintptr_t socket, int timeoutMs, int& error);

}  // namespace detail
}  // namespace kutility
