// A UDP socket on the loopback interface that plays the card reader (or a foreign sender).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace testing_support {

// One datagram as it arrived.
struct Datagram {
    bool arrived = false;
    std::string bytes;
    std::string fromAddress;
    std::uint16_t fromPort = 0;
};

class UdpPeer {
public:
    // Bound to `address` and an ephemeral port (or `port` when given).
    explicit UdpPeer(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    std::uint16_t port() const;
    // "127.0.0.1:<port>": where to send to reach this peer.
    std::string target() const;
    void sendTo(const std::string& address, std::uint16_t port, const std::string& bytes);
    // One datagram received within `timeoutMs`, or the empty string; `sender`, when given,
    // receives the sender's address.
    std::string receive(int timeoutMs, std::string* sender = nullptr);
    // The same, with its sender.
    Datagram receiveDatagram(int timeoutMs);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t freeUdpPort();

// Whether a connected UDP socket hears of the ICMP error that a datagram to a closed port
// brings back (Linux and Windows do; Wine does not pass it on).
bool icmpErrorsAreReported();

}  // namespace testing_support
