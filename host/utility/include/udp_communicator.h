// UDP transport: a reader that sends each card message as one datagram.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "communicator.h"

namespace kutility {

// The port and parameter texts of a listening UDP transport, understood.
struct UdpEndpoints {
    std::string bindAddress = "127.0.0.1";  // port text "[address:]port"
    std::uint16_t bindPort = 0;
    bool bindAddressGiven = false;
    std::string deviceHost;        // parameter text "host[:port]"; empty: any sender
    std::uint16_t devicePort = 0;  // 0: any port of the device
};

// Parses the port text (what to bind) and the parameter text (the reader device to accept).
// Answers false with a reason when either is malformed. Total: any text gives an answer.
//
// Port text: "port", "address:port" or "[IPv6 address]:port"; the address may be a host name.
// Parameter text: empty, "host", "host:port", "[IPv6 address]:port" or a bare IPv6 address.
// A bind address that is not given is 127.0.0.1 when the parameter text is empty (only this
// machine can send), otherwise the wildcard address of the device's family (0.0.0.0 for IPv4
// and host names, :: for an IPv6 device). Blanks around either text are ignored.
KUTILITY_API bool parseUdpEndpoints(const std::string& portText, const std::string& paramText,
                                    UdpEndpoints& endpoints, std::string* error = nullptr);

}  // namespace kutility

class KUTILITY_API UDPCommunicator : public ICommunicator {
public:
    // The answers of `open` for texts that no retry can fix (ICommunicator), by the names this
    // transport's callers know them: kFamilyMismatch when both texts are well formed but name
    // addresses of different families (IPv4 and IPv6).
    enum : int {
        kBadPortText = kMalformedPort,
        kBadParamText = kMalformedParameters,
        kFamilyMismatch = kMismatchedTexts,
    };

    // `listen` true: bind the port text and take datagrams from the device that the parameter
    // text names. false: the port text is the device's "host:port"; the socket is connected
    // to it and takes datagrams from it only; the parameter text must be empty.
    explicit UDPCommunicator(bool listen);
    ~UDPCommunicator() override;

    int open(const std::string& port, const std::string& param) override;
    int close() override;
    // Sends one datagram to the device; answers a negative number when the device's port is
    // not known (listen mode with a parameter text without port, or none).
    int write(const char* bytes, int count) override;
    // One datagram per call. Datagrams from other senders (reported with the sender's address
    // and port), larger than a MsgBuffer, or empty are dropped and the wait goes on until the
    // time-out.
    int read(MsgBuffer& buffer, int timeoutMs) override;
    void discardInput() override;
    bool isOpen() const override;

    // The local address and port bound by the last successful open (the port is useful when
    // the port text was 0).
    std::string localAddress() const;
    std::uint16_t localPort() const;
    // Datagrams that `read` dropped since the last open: foreign sender, larger than a
    // MsgBuffer, or empty. Those thrown away by `discardInput` are not counted.
    std::uint64_t droppedDatagrams() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
