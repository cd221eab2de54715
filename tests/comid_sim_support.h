// The reader's end of a UDP link for the simulator tests: what arrived, and from where.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <string>

namespace sim_testing {

struct Datagram {
    bool arrived = false;
    std::string bytes;
    asio::ip::udp::endpoint from;
};

class UdpReader {
public:
    UdpReader() : m_socket(m_io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

    std::uint16_t port() const { return m_socket.local_endpoint().port(); }
    std::string target() const { return "127.0.0.1:" + std::to_string(port()); }

    // One datagram within `timeoutMs`, or one that did not arrive.
    Datagram receive(int timeoutMs) {
        Datagram got;
        char data[65536];
        m_io.restart();
        m_socket.async_receive_from(asio::buffer(data), got.from,
                                    [&](const std::error_code& error, std::size_t n) {
                                        if (!error) {
                                            got.arrived = true;
                                            got.bytes.assign(data, n);
                                        }
                                    });
        m_io.run_for(std::chrono::milliseconds(timeoutMs));
        if (!m_io.stopped()) {
            m_socket.cancel();
            m_io.restart();
            m_io.run();
        }
        return got;
    }

    void sendTo(const asio::ip::udp::endpoint& to, const std::string& bytes) {
        m_socket.send_to(asio::buffer(bytes), to);
    }

private:
    asio::io_context m_io;
    asio::ip::udp::socket m_socket;
};

}  // namespace sim_testing
