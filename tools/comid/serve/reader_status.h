// What the status page of `comid serve` shows: the reader, its state, the last card's time
// (its number only when the server was started to show it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace comid {

struct ReaderStatus {
    enum class State { starting, reading, waiting, lost };

    std::string device;
    std::string uses;  // what the reader uses: section, port, mode
    State state = State::starting;
    std::string detail;  // why it waits or was lost
    std::uint64_t cards = 0;
    std::string lastCardTime;  // RFC 3339, "" before the first card
    std::string lastUid;

    static const char* stateName(State state);
};

// Facts about the server shown beside the reader.
struct ServerFacts {
    std::string address;  // "127.0.0.1:8777"
    std::size_t clients = 0;
    std::size_t maxClients = 0;
    std::string origins;  // the allowed origins besides its own, as a list
    bool showUid = false;
};

// `GET /status`: one JSON object; the UID only with `showUid`.
std::string statusJson(const ReaderStatus& status, const ServerFacts& server);
// `GET /`: a small page that shows the status and follows it (script: statusScript()).
std::string statusPage(const ReaderStatus& status, const ServerFacts& server);
const std::string& statusScript();

}  // namespace comid
