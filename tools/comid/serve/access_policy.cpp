#include "access_policy.h"

#include <algorithm>
#include <asio/ip/address.hpp>

#include "textutil.h"

namespace comid {

namespace {

std::string lower(const std::string& text) {
    return textutil::lowerAscii(text);
}

bool parsePort(const std::string& text, std::uint16_t& port) {
    long long value = 0;
    if (!textutil::parseDecimal(text, 65535, value)) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// "host:port" or "[v6]:port" into its parts; a missing port is "" (allowed in Host headers).
bool splitHostPort(const std::string& text, std::string& host, std::string& port) {
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) {
            return false;
        }
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') {
            return false;
        }
        port = rest.empty() ? "" : rest.substr(1);
        return !host.empty();
    }
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.find(':') != colon) {
        return false;  // an IPv6 address must be in brackets
    }
    host = text.substr(0, colon);
    port = colon == std::string::npos ? "" : text.substr(colon + 1);
    return !host.empty();
}

// The canonical text of an IP literal, or "" when `text` is none.
std::string canonicalAddress(const std::string& text) {
    std::error_code error;
    asio::ip::address address = asio::ip::make_address(text, error);
    if (error) {
        return "";
    }
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address.to_string();
}

bool isSchemeCharacter(char c, bool first) {
    const bool letter = c >= 'a' && c <= 'z';
    return letter || (!first && (textutil::isDigit(c) || c == '+' || c == '-' || c == '.'));
}

}  // namespace

bool parseListenAddress(const std::string& text, ListenAddress& address, std::string& error) {
    std::string host;
    std::string port;
    if (!splitHostPort(text, host, port) || port.empty()) {
        error = "\"" + text + "\" is not HOST:PORT (127.0.0.1:8777, [::1]:8777)";
        return false;
    }
    if (!parsePort(port, address.port)) {
        error = "\"" + port + "\" is not a port (0 to 65535)";
        return false;
    }
    if (lower(host) == "localhost") {
        host = "127.0.0.1";
    }
    std::error_code wrong;
    const asio::ip::address ip = asio::ip::make_address(host, wrong);
    if (wrong) {
        error =
            "\"" + host + "\" is not an IP address (a name would depend on what it resolves to)";
        return false;
    }
    address.host = ip.to_string();
    address.loopback = ip.is_loopback();
    address.any = ip.is_unspecified();
    return true;
}

bool normaliseOrigin(const std::string& text, std::string& origin, std::string& error) {
    if (text == "null") {
        origin = text;
        return true;
    }
    std::string value = lower(text);
    if (!value.empty() && value.back() == '/') {
        value.pop_back();
    }
    const std::size_t separator = value.find("://");
    bool schemeOk = separator != std::string::npos && separator > 0;
    for (std::size_t i = 0; schemeOk && i < separator; ++i) {
        schemeOk = isSchemeCharacter(value[i], i == 0);
    }
    std::string host;
    std::string port;
    if (!schemeOk || value.find_first_of("/?#@ ", separator + 3) != std::string::npos ||
        !splitHostPort(value.substr(separator + 3), host, port)) {
        error = "\"" + text +
                "\" is not an origin (scheme://host[:port], e.g. "
                "https://kiosk.example, or null)";
        return false;
    }
    std::uint16_t number = 0;
    if (!port.empty() && !parsePort(port, number)) {
        error = "\"" + text + "\" has no valid port";
        return false;
    }
    const std::string scheme = value.substr(0, separator);
    // Browsers leave the scheme's own port out of an origin.
    const bool defaultPort =
        (scheme == "http" && number == 80) || (scheme == "https" && number == 443);
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    origin = scheme + "://" + shownHost + (port.empty() || defaultPort ? "" : ":" + port);
    return true;
}

bool AccessPolicy::configure(std::uint16_t port, const std::vector<std::string>& origins,
                             const std::vector<std::string>& hosts, std::string& error) {
    m_port = port;
    m_origins.clear();
    for (const std::string& text : origins) {
        std::string origin;
        if (!normaliseOrigin(text, origin, error)) {
            return false;
        }
        m_origins.push_back(origin);
    }
    m_hosts.clear();
    for (const std::string& host : hosts) {
        m_hosts.push_back(lower(host));
    }
    return true;
}

bool AccessPolicy::hostAllowed(const std::string& header, const RequestFacts& request) const {
    std::string host;
    std::string portText;
    if (!splitHostPort(header, host, portText)) {
        return false;
    }
    std::uint16_t port = 80;
    if (!portText.empty() && !parsePort(portText, port)) {
        return false;
    }
    if (port != m_port) {
        return false;
    }
    host = lower(host);
    const std::string address = canonicalAddress(host);
    if (!address.empty()) {
        return address == canonicalAddress(request.localAddress);
    }
    if (host == "localhost") {
        return request.localIsLoopback;
    }
    return std::find(m_hosts.begin(), m_hosts.end(), host) != m_hosts.end();
}

AccessDecision AccessPolicy::decide(const RequestFacts& request) const {
    AccessDecision decision;
    if (request.host.empty()) {
        decision.status = 400;
        decision.reason = "no Host header";
        return decision;
    }
    if (!hostAllowed(request.host, request)) {
        decision.status = 421;
        decision.reason = "the Host \"" + request.host + "\" is not this server's address";
        return decision;
    }
    if (request.hasOrigin) {
        std::string origin;
        std::string ignored;
        const bool valid = normaliseOrigin(request.origin, origin, ignored);
        // The page comid serves itself: its origin is the address the request names.
        const bool own = valid && origin == "http://" + lower(request.host);
        const bool listed =
            valid && std::find(m_origins.begin(), m_origins.end(), origin) != m_origins.end();
        if (!own && !listed) {
            decision.status = 403;
            decision.reason =
                "the origin \"" + request.origin + "\" is not allowed (--allow-origin)";
            return decision;
        }
        decision.allowOrigin = request.origin;
    } else if ((request.fetchSite == "cross-site" || request.fetchSite == "same-site") &&
               request.fetchMode != "navigate") {
        // A browser's request from another site that carries no Origin (an image, a script):
        // the page that made it must not get the events either.
        decision.status = 403;
        decision.reason = "a request from another site's page without an allowed origin";
        return decision;
    }
    decision.allowed = true;
    return decision;
}

}  // namespace comid
