// Winsock (asio's) before the rest of the Windows headers, as it needs.
#include <asio/error.hpp>
// GetLastError.
#include <windows.h>

#include "os_error.h"

namespace kutility {
namespace detail {

int lastOsError() {
    const DWORD error = ::GetLastError();
    return error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE;
}

// asio reports Winsock and resolver failures as Windows codes already; what else it reports
// (end of file, its own misc errors) has no code of its own.
int osErrorCode(const std::error_code& error) {
    const int value = error.value();
    // asio's system errors have a category of their own, beside the standard library's.
    const bool fromOs =
        error.category() == asio::system_category() || error.category() == std::system_category();
    if (fromOs && value > 0) {
        return value;
    }
    return ERROR_GEN_FAILURE;
}

}  // namespace detail
}  // namespace kutility
