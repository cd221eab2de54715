// The address texts of the UDP transport, split and checked (internal to kUtility).
#pragma once

#include <cstdint>
#include <string>

namespace kutility {
namespace udp {

enum class HostKind { none, ipv4, ipv6, name };

struct HostPort {
    std::string host;  // without brackets
    HostKind kind = HostKind::none;
    std::uint16_t port = 0;  // 0: not given
};

struct ListenTexts {
    HostPort bind;  // always has an address: the given one or the default
    bool bindAddressGiven = false;
    HostPort device;  // kind none: any sender
};

// Answer 0, or the negative answer of UDPCommunicator::open for malformed texts.
int parseListenTexts(const std::string& portText, const std::string& paramText, ListenTexts& out,
                     std::string* error);
// The connected form: the port text is the device's "host:port"; the parameter text is empty.
int parseConnectTexts(const std::string& portText, const std::string& paramText, HostPort& out,
                      std::string* error);

}  // namespace udp
}  // namespace kutility
