#include "sim_link.h"

namespace comid {

std::unique_ptr<SimLink> openPtyLink(asio::io_context&, std::string& error) {
    error = "pseudo-terminals exist on POSIX systems only; use --port COMn with a virtual COM pair";
    return nullptr;
}

}  // namespace comid
