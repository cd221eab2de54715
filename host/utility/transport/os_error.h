// The OS error codes that transports answer (a positive `open` answer, the code a failed read
// or write reports): one mapping per platform, so every transport names an error alike.
#pragma once

#include <system_error>

namespace kutility {
namespace detail {

// The calling thread's last OS error (errno, GetLastError); never 0: a call that failed
// without saying why counts as an I/O error.
int lastOsError();

// The OS error code behind an error that asio or the standard library reports; always
// positive. Errors that carry no OS code (a name that does not resolve, end of file) become
// the OS code that says the same, else the platform's generic I/O error.
int osErrorCode(const std::error_code& error);

}  // namespace detail
}  // namespace kutility
