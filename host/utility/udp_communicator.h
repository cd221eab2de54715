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
    std::string deviceHost;  // parameter text "host[:port]"; empty: any sender
    std::uint16_t devicePort = 0;  // 0: any port of the device
};

// Parses the port text (what to bind) and the parameter text (the reader device to accept).
// Answers false with a reason when either is malformed.
KUTILITY_API bool parseUdpEndpoints(const std::string& portText, const std::string& paramText,
                                    UdpEndpoints& endpoints, std::string* error = nullptr);

}  // namespace kutility

class KUTILITY_API UDPCommunicator : public ICommunicator {
public:
    // `listen` true: bind the port text and take datagrams from the device that the parameter
    // text names. false: the port text is the device's "host:port"; the socket is connected
    // to it and takes datagrams from it only.
    explicit UDPCommunicator(bool listen);
    ~UDPCommunicator() override;

    int open(const std::string& port, const std::string& param) override;
    int close() override;
    int write(const char* bytes, int count) override;
    int read(MsgBuffer& buffer, int timeoutMs) override;
    void discardInput() override;
    bool isOpen() const override;

    // The local port bound by the last successful open (useful when the port text was 0).
    std::uint16_t localPort() const;
    // Datagrams dropped since the last open: foreign sender or larger than a MsgBuffer.
    std::uint64_t droppedDatagrams() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
