#include "sim_link.h"

namespace comid {

std::unique_ptr<SimLink> openPtyLink(asio::io_context&,
                                     const std::optional<kutility::SerialSettings>&,
                                     std::string& error) {
    error =
        "pseudo-terminals exist on POSIX systems only; use --udp 127.0.0.1:PORT (comid demo "
        "does), or --port COMn with a virtual COM pair";
    return nullptr;
}

}  // namespace comid
