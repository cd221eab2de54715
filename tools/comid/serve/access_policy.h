// Who may talk to `comid serve`: the address it listens on, the Host header a request names
// (DNS rebinding: a foreign name resolving to this machine), and the pages (origins) that may
// get events. Any web page the user opens can reach a port on this machine; only pages on the
// allow-list, comid's own page and programs (no Origin) are served.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace comid {

struct ListenAddress {
    std::string host;  // an IP address, IPv6 without brackets
    std::uint16_t port = 0;
    bool loopback = false;
    bool any = false;  // 0.0.0.0 or ::, every address of the machine
};

// "127.0.0.1:8777", "[::1]:8777", "localhost:8777" (127.0.0.1), "0.0.0.0:8777"; false with
// `error` for anything else (a name other than localhost, no port, a port out of range).
bool parseListenAddress(const std::string& text, ListenAddress& address, std::string& error);

// An origin as browsers send it: "scheme://host[:port]" in lower case, without a default port
// or a path; "null" (a file or sandboxed page) as it is. False with `error` when `text` is
// none.
bool normaliseOrigin(const std::string& text, std::string& origin, std::string& error);

// What a request carries that the policy looks at.
struct RequestFacts {
    std::string host;          // the Host header, "" when absent
    bool hasOrigin = false;    // an Origin header was sent
    std::string origin;        // its value
    std::string fetchSite;     // Sec-Fetch-Site, "" when absent (not a browser)
    std::string fetchMode;     // Sec-Fetch-Mode
    std::string localAddress;  // the address the client connected to (no brackets)
    bool localIsLoopback = false;
};

struct AccessDecision {
    bool allowed = false;
    int status = 0;           // the HTTP status of a refusal
    std::string reason;       // for the log and the refusal's body
    std::string allowOrigin;  // the origin to name in Access-Control-Allow-Origin, if any
};

class AccessPolicy {
public:
    // `origins` and `hosts` as given on the command line; false with `error` for an origin
    // that is none.
    bool configure(std::uint16_t port, const std::vector<std::string>& origins,
                   const std::vector<std::string>& hosts, std::string& error);

    AccessDecision decide(const RequestFacts& request) const;

    // The Host header names this server: the address the client connected to, localhost when
    // that is loopback, or a name given with --allow-host; the port must be this one.
    bool hostAllowed(const std::string& host, const RequestFacts& request) const;

private:
    std::uint16_t m_port = 0;
    std::vector<std::string> m_origins;  // normalised
    std::vector<std::string> m_hosts;    // lower case
};

}  // namespace comid
