#include "udp_peer.h"

#include <asio.hpp>
#include <chrono>
#include <vector>

namespace testing_support {

struct UdpPeer::Impl {
    asio::io_context io;
    asio::ip::udp::socket socket{io};
};

UdpPeer::UdpPeer(const std::string& address, std::uint16_t port) : m_impl(new Impl) {
    const asio::ip::udp::endpoint local(asio::ip::make_address(address), port);
    m_impl->socket.open(local.protocol());
    m_impl->socket.bind(local);
}

UdpPeer::~UdpPeer() = default;

std::uint16_t UdpPeer::port() const {
    return m_impl->socket.local_endpoint().port();
}

void UdpPeer::sendTo(const std::string& address, std::uint16_t port, const std::string& bytes) {
    const asio::ip::udp::endpoint to(asio::ip::make_address(address), port);
    m_impl->socket.send_to(asio::buffer(bytes), to);
}

std::string UdpPeer::target() const {
    return m_impl->socket.local_endpoint().address().to_string() + ":" + std::to_string(port());
}

std::string UdpPeer::receive(int timeoutMs, std::string* sender) {
    Datagram got = receiveDatagram(timeoutMs);
    if (sender != nullptr) {
        *sender = got.fromAddress;
    }
    return got.bytes;
}

Datagram UdpPeer::receiveDatagram(int timeoutMs) {
    Datagram got;
    std::vector<char> data(65536);
    asio::ip::udp::endpoint from;
    m_impl->io.restart();
    m_impl->socket.async_receive_from(asio::buffer(data), from,
                                      [&](const asio::error_code& error, std::size_t n) {
                                          if (!error) {
                                              got.arrived = true;
                                              got.bytes.assign(data.data(), n);
                                          }
                                      });
    m_impl->io.run_for(std::chrono::milliseconds(timeoutMs));
    if (!m_impl->io.stopped()) {
        m_impl->socket.cancel();
        m_impl->io.restart();
        m_impl->io.run();
    }
    if (got.arrived) {
        got.fromAddress = from.address().to_string();
        got.fromPort = from.port();
    }
    return got;
}

std::uint16_t freeUdpPort() {
    asio::io_context io;
    asio::ip::udp::socket socket(io,
                                 asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return socket.local_endpoint().port();
}

bool icmpErrorsAreReported() {
    std::uint16_t closed = 0;
    {
        UdpPeer gone;
        closed = gone.port();
    }
    asio::io_context io;
    asio::ip::udp::socket sender(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
    sender.connect(asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), closed));
    sender.send(asio::buffer("x", 1));
    asio::error_code result = asio::error::timed_out;
    char data[16];
    sender.async_receive(asio::buffer(data),
                         [&](const asio::error_code& error, std::size_t) { result = error; });
    io.run_for(std::chrono::milliseconds(500));
    const bool reported =
        result == asio::error::connection_refused || result == asio::error::connection_reset;
    sender.close();
    io.run();
    return reported;
}

}  // namespace testing_support
