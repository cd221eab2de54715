#include <asio/error.hpp>
#include <cerrno>

#include "os_error.h"

namespace kutility {
namespace detail {

int lastOsError() {
    return errno > 0 ? errno : EIO;
}

int osErrorCode(const std::error_code& error) {
    const int value = error.value();
    const std::error_category& category = error.category();
    // asio's system errors have a category of their own, beside the standard library's.
    if (category == asio::system_category() || category == std::system_category() ||
        category == std::generic_category()) {
        return value > 0 ? value : EIO;
    }
    // The resolver's own codes overlap errno values (HOST_NOT_FOUND is 1, EPERM's value).
    if (category == asio::error::get_netdb_category()) {
        if (error == asio::error::host_not_found || error == asio::error::no_data) {
            return ENXIO;  // "No such device or address": the device's name names nothing
        }
        if (error == asio::error::host_not_found_try_again) {
            return EAGAIN;
        }
        return EIO;
    }
    if (error == asio::error::socket_type_not_supported) {
        return ESOCKTNOSUPPORT;
    }
    return EIO;
}

}  // namespace detail
}  // namespace kutility
