// The simulated reader's side of the connection to the card reader: a pseudo-terminal, a
// serial port or a UDP socket, driven by one asio io_context on one thread.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "com_communicator.h"

namespace comid {

class SimLink {
public:
    using Done = std::function<void(const std::error_code&)>;
    using Received = std::function<void(const std::error_code&, std::size_t)>;

    explicit SimLink(asio::io_context& io) : m_io(io) {}
    SimLink(const SimLink&) = delete;
    SimLink& operator=(const SimLink&) = delete;
    virtual ~SimLink();

    // What a reader is pointed at: the pseudo-terminal's path, the port, the UDP target.
    virtual std::string name() const = 0;
    // Writes all of `bytes` (on UDP: as one datagram); `bytes` must outlive the call of `done`.
    virtual void asyncWrite(const std::string& bytes, Done done) = 0;
    // Receives what the reader sends, at most the buffer's size.
    virtual void asyncReceive(asio::mutable_buffer buffer, Received received) = 0;
    // Completes once the reader has taken every byte written, as far as the link can tell
    // (at once where it cannot).
    virtual void asyncWaitTaken(Done done);
    // Completes once a reader has opened the device and discarded what was pending there, so
    // bytes written from then on reach it (at once where the link cannot tell). Needs a
    // pending asyncReceive to notice the reader.
    virtual void asyncWaitReader(Done done);
    // Ends every pending operation with asio::error::operation_aborted.
    virtual void cancel() = 0;

protected:
    asio::io_context& m_io;
};

// Each answers null with a reason in `error` when the link cannot be set up.
// `line`: the simulated reader's own line settings; a reader that sets the terminal to another
// speed then receives what a UART at its speed would (garbage, framing errors). Without it
// every byte arrives as written, whatever the reader's settings.
std::unique_ptr<SimLink> openPtyLink(asio::io_context& io,
                                     const std::optional<kutility::SerialSettings>& line,
                                     std::string& error);
// `param`: the serial parameter text "baud[,parity[,databits[,stopbits]]]"; empty: 9600,N,8,1.
std::unique_ptr<SimLink> openSerialLink(asio::io_context& io, const std::string& port,
                                        const std::string& param, std::string& error);
// `target`: "host:port" ("[v6-address]:port" too); `fromPort` 0: an ephemeral port.
std::unique_ptr<SimLink> openUdpLink(asio::io_context& io, const std::string& target,
                                     std::uint16_t fromPort, std::string& error);

}  // namespace comid
