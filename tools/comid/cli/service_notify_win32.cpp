#include "service_notify.h"

namespace comid {

void notifyServiceManager(const std::string&) {
    // No service manager listens for these on Windows.
}

}  // namespace comid
