// The UDP link: each write one datagram to the reader's address; only its datagrams are taken.
#include <limits>

#include "os_error_text.h"
#include "sim_link.h"

namespace comid {

namespace {

using asio::ip::udp;

class UdpLink : public SimLink {
public:
    UdpLink(asio::io_context& io, udp::endpoint target, std::string name)
        : SimLink(io), m_socket(io), m_target(std::move(target)), m_name(std::move(name)) {}

    udp::socket& socket() { return m_socket; }

    std::string name() const override { return m_name; }

    void asyncWrite(const std::string& bytes, Done done) override {
        m_socket.async_send_to(
            asio::buffer(bytes), m_target,
            [done = std::move(done)](const std::error_code& error, std::size_t) { done(error); });
    }

    void asyncReceive(asio::mutable_buffer buffer, Received received) override {
        m_socket.async_receive_from(buffer, m_sender,
                                    [this, buffer, received = std::move(received)](
                                        const std::error_code& error, std::size_t count) mutable {
                                        // A datagram from anyone but the reader is dropped; an ICMP
                                        // error reported on the socket (nobody listening yet) is no
                                        // failure of the link.
                                        const bool foreign = !error && m_sender != m_target;
                                        const bool refused =
                                            error == asio::error::connection_refused ||
                                            error == asio::error::connection_reset;
                                        if (foreign || refused) {
                                            asyncReceive(buffer, std::move(received));
                                        } else {
                                            received(error, count);
                                        }
                                    });
    }

    void cancel() override { m_socket.cancel(); }

private:
    udp::socket m_socket;
    udp::endpoint m_target;
    udp::endpoint m_sender;
    std::string m_name;
};

// "host:port" or "[v6-address]:port".
bool splitTarget(const std::string& target, std::string& host, std::string& port) {
    const std::size_t colon = target.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == target.size()) {
        return false;
    }
    host = target.substr(0, colon);
    port = target.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') {
            return false;
        }
        host = host.substr(1, host.size() - 2);
    }
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5) {
        return false;
    }
    const unsigned long number = std::stoul(port);
    return number >= 1 && number <= std::numeric_limits<std::uint16_t>::max();
}

}  // namespace

std::unique_ptr<SimLink> openUdpLink(asio::io_context& io, const std::string& target,
                                     std::uint16_t fromPort, std::string& error) {
    std::string host;
    std::string port;
    if (!splitTarget(target, host, port)) {
        error = "the UDP target must be HOST:PORT, e.g. 127.0.0.1:9750; got \"" + target + "\"";
        return nullptr;
    }
    std::error_code failed;
    udp::resolver resolver(io);
    const auto found = resolver.resolve(host, port, udp::resolver::numeric_service, failed);
    if (failed || found.empty()) {
        error = "cannot resolve " + host + ": " +
                (failed ? kutility::osErrorText(failed) : "no address");
        return nullptr;
    }
    // IPv4 first: "localhost" should reach a reader listening on 127.0.0.1.
    udp::endpoint to = found.begin()->endpoint();
    for (const auto& entry : found) {
        if (entry.endpoint().address().is_v4()) {
            to = entry.endpoint();
            break;
        }
    }
    // A reader on this machine is sent to from the loopback address, so a reader that only
    // accepts 127.0.0.1 takes it; others from the address the route chooses.
    asio::ip::address local;
    if (to.address().is_loopback()) {
        local = to.address().is_v4() ? asio::ip::address(asio::ip::address_v4::loopback())
                                     : asio::ip::address(asio::ip::address_v6::loopback());
    } else {
        local = to.address().is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                     : asio::ip::address(asio::ip::address_v6::any());
    }
    auto link = std::make_unique<UdpLink>(io, to, target);
    link->socket().open(to.protocol(), failed);
    if (!failed) {
        link->socket().bind(udp::endpoint(local, fromPort), failed);
    }
    if (failed) {
        error = "cannot bind UDP port " + std::to_string(fromPort) + " on " + local.to_string() +
                ": " + kutility::osErrorText(failed);
        return nullptr;
    }
    return link;
}

}  // namespace comid
