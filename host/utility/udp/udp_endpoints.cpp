// Parsing of the UDP transport's port and parameter texts. Total: every input, however
// garbled, ends in an answer; nothing here resolves names or touches the network.
#include "udp_endpoints.h"

#include <asio/ip/address_v6.hpp>
#include <cstddef>

#include "textutil.h"
#include "udp_communicator.h"

namespace kutility {
namespace udp {
namespace {

constexpr std::size_t kMaxTextLength = 1024;
constexpr std::size_t kMaxNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

bool fail(std::string* error, const std::string& reason) {
    if (error) {
        *error = reason;
    }
    return false;
}

using textutil::isDigit;

bool isAlnum(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string trimmed(const std::string& value) {
    return textutil::trimmed(value, textutil::kWhitespace);
}

// Only printable ASCII without blanks can name an address; this also keeps embedded zero
// bytes away from the C-string parsers below.
bool printableToken(const std::string& value) {
    for (char c : value) {
        if (!textutil::isVisibleAscii(c)) {
            return false;
        }
    }
    return true;
}

// A decimal port, 0 to 65535.
bool parsePort(const std::string& text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (char c : text) {
        if (!isDigit(c)) {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Strict dotted quad; leading zeros are refused because some resolvers read them as octal.
bool isIpv4(const std::string& text) {
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        unsigned value = 0;
        while (i < text.size() && isDigit(text[i]) && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255) {
            return false;
        }
        if (digits > 1 && text[i - digits] == '0') {
            return false;
        }
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.') {
                return false;
            }
            ++i;
        }
    }
    return i == text.size();
}

// An interface name or number after the '%' of an IPv6 address. asio takes any text there and
// ignores what it cannot resolve, so "::1%]" would pass for an address.
bool isZone(const std::string& zone) {
    if (zone.empty()) {
        return false;
    }
    for (char c : zone) {
        if (!isAlnum(c) && c != '-' && c != '_' && c != '.') {
            return false;
        }
    }
    return true;
}

bool isIpv6(const std::string& text) {
    const std::size_t percent = text.find('%');
    if (percent != std::string::npos && !isZone(text.substr(percent + 1))) {
        return false;
    }
    asio::error_code ec;
    asio::ip::make_address_v6(text, ec);
    return !ec;
}

// A DNS name: dot-separated labels of letters, digits, '-' and '_', one optional final dot.
bool isHostName(const std::string& text) {
    std::string name = text;
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    if (name.empty() || name.size() > kMaxNameLength) {
        return false;
    }
    std::size_t labelStart = 0;
    bool lastLabelNumeric = true;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            const std::size_t length = i - labelStart;
            if (length == 0 || length > kMaxLabelLength) {
                return false;
            }
            if (name[labelStart] == '-' || name[i - 1] == '-') {
                return false;
            }
            lastLabelNumeric = true;
            for (std::size_t j = labelStart; j < i; ++j) {
                if (!isDigit(name[j])) {
                    lastLabelNumeric = false;
                }
            }
            labelStart = i + 1;
        } else if (!isAlnum(name[i]) && name[i] != '-' && name[i] != '_') {
            return false;
        }
    }
    // "10.1.2" or "1.2.3.4.5" would be read as numeric addresses by some resolvers.
    return !lastLabelNumeric;
}

// Classifies a host part without brackets; an unbracketed IPv6 address is allowed only where
// no port can follow.
bool classifyHost(const std::string& host, bool bracketed, HostPort& out, std::string* error) {
    if (host.empty()) {
        return fail(error, "the address is empty");
    }
    if (bracketed || host.find(':') != std::string::npos) {
        if (!isIpv6(host)) {
            return fail(error, "\"" + host + "\" is not an IPv6 address");
        }
        out.kind = HostKind::ipv6;
    } else if (host.find_first_not_of("0123456789.") == std::string::npos) {
        if (!isIpv4(host)) {
            return fail(error, "\"" + host + "\" is not an IPv4 address");
        }
        out.kind = HostKind::ipv4;
    } else if (isHostName(host)) {
        out.kind = HostKind::name;
    } else {
        return fail(error, "\"" + host + "\" is neither an IP address nor a host name");
    }
    out.host = host;
    return true;
}

// "[v6]" or "[v6]:port", the opening bracket at text[0].
bool splitBracketed(const std::string& text, std::string& host, std::string& portText,
                    bool& hasPort, std::string* error) {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) {
        return fail(error, "\"[\" without \"]\"");
    }
    host = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    hasPort = !rest.empty();
    if (hasPort) {
        if (rest[0] != ':') {
            return fail(error, "\"]\" must be followed by \":port\"");
        }
        portText = rest.substr(1);
    }
    return true;
}

bool checkedText(const std::string& raw, std::string& text, const char* what, std::string* error) {
    if (raw.size() > kMaxTextLength) {
        return fail(error, std::string(what) + " is too long");
    }
    text = trimmed(raw);
    if (!printableToken(text)) {
        return fail(error, std::string(what) + " holds blanks or characters that are not ASCII");
    }
    return true;
}

// "port", "address:port", "[v6]:port".
bool parseBind(const std::string& raw, HostPort& out, bool& addressGiven, std::string* error) {
    std::string text;
    if (!checkedText(raw, text, "the port text", error)) {
        return false;
    }
    if (text.empty()) {
        return fail(error, "the port text is empty");
    }
    std::string host;
    std::string portText = text;
    addressGiven = false;
    if (text[0] == '[') {
        bool hasPort = false;
        if (!splitBracketed(text, host, portText, hasPort, error)) {
            return false;
        }
        if (!hasPort) {
            return fail(error, "the port text names no port");
        }
        if (!classifyHost(host, true, out, error)) {
            return false;
        }
        addressGiven = true;
    } else if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
        if (text.find(':', colon + 1) != std::string::npos) {
            return fail(error, "an IPv6 bind address must be written in brackets: [address]:port");
        }
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (!classifyHost(host, false, out, error)) {
            return false;
        }
        addressGiven = true;
    }
    if (!parsePort(portText, out.port)) {
        return fail(error, "\"" + portText + "\" is not a port number (0 to 65535)");
    }
    return true;
}

// "host", "host:port", "[v6]", "[v6]:port", or a bare IPv6 address; empty: no device.
bool parseDevice(const std::string& raw, HostPort& out, bool portRequired, const char* what,
                 std::string* error) {
    std::string text;
    if (!checkedText(raw, text, what, error)) {
        return false;
    }
    out = HostPort{};
    if (text.empty()) {
        if (portRequired) {
            return fail(error, std::string(what) + " is empty");
        }
        return true;
    }
    std::string host = text;
    std::string portText;
    bool hasPort = false;
    bool bracketed = false;
    if (text[0] == '[') {
        if (!splitBracketed(text, host, portText, hasPort, error)) {
            return false;
        }
        bracketed = true;
    } else {
        const std::size_t colon = text.find(':');
        // Two or more colons: a bare IPv6 address, which cannot carry a port.
        if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
            host = text.substr(0, colon);
            portText = text.substr(colon + 1);
            hasPort = true;
        }
    }
    if (!classifyHost(host, bracketed, out, error)) {
        return false;
    }
    if (hasPort) {
        if (!parsePort(portText, out.port) || out.port == 0) {
            return fail(error, "\"" + portText + "\" is not a device port (1 to 65535)");
        }
    } else if (portRequired) {
        return fail(error, std::string(what) + " names no port: host:port");
    }
    return true;
}

bool sameFamily(HostKind a, HostKind b) {
    if (a == HostKind::name || b == HostKind::name) {
        return true;
    }
    return a == b;
}

}  // namespace

int parseListenTexts(const std::string& portText, const std::string& paramText, ListenTexts& out,
                     std::string* error) {
    ListenTexts texts;
    if (!parseBind(portText, texts.bind, texts.bindAddressGiven, error)) {
        return UDPCommunicator::kBadPortText;
    }
    if (!parseDevice(paramText, texts.device, false, "the parameter text", error)) {
        return UDPCommunicator::kBadParamText;
    }
    if (!texts.bindAddressGiven) {
        // No device named: only this machine may send. A device named: it is elsewhere, so
        // listen on every interface of its family; the sender check keeps others out.
        if (texts.device.kind == HostKind::none) {
            texts.bind.host = "127.0.0.1";
            texts.bind.kind = HostKind::ipv4;
        } else if (texts.device.kind == HostKind::ipv6) {
            texts.bind.host = "::";
            texts.bind.kind = HostKind::ipv6;
        } else {
            texts.bind.host = "0.0.0.0";
            texts.bind.kind = HostKind::ipv4;
        }
    } else if (texts.device.kind != HostKind::none &&
               !sameFamily(texts.bind.kind, texts.device.kind)) {
        fail(error, "the bind address and the device address are of different families");
        return UDPCommunicator::kFamilyMismatch;
    }
    out = texts;
    return 0;
}

int parseConnectTexts(const std::string& portText, const std::string& paramText, HostPort& out,
                      std::string* error) {
    HostPort device;
    if (!parseDevice(portText, device, true, "the port text", error)) {
        return UDPCommunicator::kBadPortText;
    }
    std::string param;
    if (!checkedText(paramText, param, "the parameter text", error)) {
        return UDPCommunicator::kBadParamText;
    }
    if (!param.empty()) {
        fail(error, "a connected UDP transport takes no parameter text");
        return UDPCommunicator::kBadParamText;
    }
    out = device;
    return 0;
}

}  // namespace udp

bool parseUdpEndpoints(const std::string& portText, const std::string& paramText,
                       UdpEndpoints& endpoints, std::string* error) {
    udp::ListenTexts texts;
    if (udp::parseListenTexts(portText, paramText, texts, error) != 0) {
        return false;
    }
    UdpEndpoints result;
    result.bindAddress = texts.bind.host;
    result.bindPort = texts.bind.port;
    result.bindAddressGiven = texts.bindAddressGiven;
    result.deviceHost = texts.device.host;
    result.devicePort = texts.device.port;
    endpoints = result;
    return true;
}

}  // namespace kutility
