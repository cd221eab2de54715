// What `comid serve` is told on its command line about whom it serves.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace comid {

struct ServeOptions {
    std::string listen = "127.0.0.1:8777";  // HOST:PORT, [V6]:PORT
    bool allowRemote = false;               // a --listen address that is not loopback
    std::vector<std::string> allowOrigins;  // pages that may get events, besides comid's own
    std::vector<std::string> allowHosts;    // names for the Host header besides the address
    std::size_t maxClients = 100;           // streams at once (events, WebSocket, lines)
    std::size_t maxQueue = 256;             // events waiting for one client before it is dropped
    bool showUid = false;                   // the status page shows the last card's number
};

}  // namespace comid
