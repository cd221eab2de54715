// UDP transport: one datagram is one message, and only the configured reader device is heard.
#include "udp_communicator.h"

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "deadline.h"
#include "interrupt.h"
#include "os_error.h"
#include "socket_wait.h"
#include "udp_endpoints.h"

namespace {

using asio::ip::udp;
using Clock = std::chrono::steady_clock;

// Large enough for any datagram, so that one larger than a MsgBuffer is seen whole and
// dropped rather than cut to size.
constexpr std::size_t kMaxDatagram = 65536;
// Bounds one discardInput against a sender that never stops.
constexpr int kMaxDiscarded = 4096;

constexpr const char* kForeign = "datagram from a foreign sender";
constexpr const char* kOversize = "datagram larger than 2048 bytes";
constexpr const char* kEmpty = "empty datagram";
constexpr const char* kIcmp = "ICMP error reported on the socket";
constexpr const char* kDiscarded = "discarded";

using kutility::detail::osErrorCode;

// ICMP reports for an earlier datagram (port or host unreachable; WSAECONNRESET on Windows).
// They say nothing about the socket itself, which goes on working.
bool isIcmpReport(const asio::error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
           ec == asio::error::host_unreachable || ec == asio::error::network_unreachable;
}

asio::ip::address literalAddress(const std::string& host) {
    asio::error_code ec;
    return asio::ip::make_address(host, ec);  // already checked by the parser
}

}  // namespace

struct UDPCommunicator::Impl {
    explicit Impl(bool listenMode) : listen(listenMode) {}

    bool listen;
    asio::io_context io{1};
    udp::socket socket{io};
    std::vector<char> datagram = std::vector<char>(kMaxDatagram);

    std::vector<asio::ip::address> deviceAddresses;  // empty: any sender
    std::uint16_t devicePort = 0;                    // 0: any port of the device
    udp::endpoint deviceEndpoint;                    // where `write` sends, when devicePort
    std::uint64_t dropped = 0;
    std::string localAddress;
    std::uint16_t localPort = 0;

    int openListening(const std::string& portText, const std::string& paramText);
    int openConnected(const std::string& portText, const std::string& paramText);
    int openSocket(const udp::endpoint& local);
    // Closes the socket; false when it was not open.
    bool shut();
    void forgetDevice();

    // Waits for one datagram until `deadline`; operation_aborted when none came in time.
    asio::error_code receive(Clock::time_point deadline, udp::endpoint& from, std::size_t& size);
    const char* refusal(const udp::endpoint& from, std::size_t size) const;
};

int UDPCommunicator::Impl::openListening(const std::string& portText,
                                         const std::string& paramText) {
    kutility::udp::ListenTexts texts;
    if (const int malformed =
            kutility::udp::parseListenTexts(portText, paramText, texts, nullptr)) {
        return malformed;
    }
    asio::error_code ec;
    udp::resolver resolver(io);
    const bool deviceIsLiteral = texts.device.kind == kutility::udp::HostKind::ipv4 ||
                                 texts.device.kind == kutility::udp::HostKind::ipv6;

    asio::ip::address bindAddress;
    if (texts.bind.kind != kutility::udp::HostKind::name) {
        bindAddress = literalAddress(texts.bind.host);
    } else {
        // A named bind address: prefer the device's family when it is a literal, else IPv4.
        const auto results = resolver.resolve(texts.bind.host, "", ec);
        if (ec) {
            return osErrorCode(ec);
        }
        const bool wantV6 = deviceIsLiteral && texts.device.kind == kutility::udp::HostKind::ipv6;
        bool found = false;
        for (const auto& entry : results) {
            const asio::ip::address address = entry.endpoint().address();
            if (!found || (address.is_v6() == wantV6 && bindAddress.is_v6() != wantV6)) {
                bindAddress = address;
                found = true;
            }
        }
        if (!found) {
            return osErrorCode(asio::error::host_not_found);
        }
        if (deviceIsLiteral && bindAddress.is_v6() != wantV6) {
            return osErrorCode(asio::error::address_family_not_supported);
        }
    }
    const udp protocol = bindAddress.is_v6() ? udp::v6() : udp::v4();

    deviceAddresses.clear();
    devicePort = texts.device.port;
    if (deviceIsLiteral) {
        deviceAddresses.push_back(literalAddress(texts.device.host));
    } else if (texts.device.kind == kutility::udp::HostKind::name) {
        // Every address of the name in the socket's family counts as the device.
        const auto results = resolver.resolve(protocol, texts.device.host, "", ec);
        if (ec) {
            return osErrorCode(ec);
        }
        for (const auto& entry : results) {
            const asio::ip::address address = entry.endpoint().address();
            if (std::find(deviceAddresses.begin(), deviceAddresses.end(), address) ==
                deviceAddresses.end()) {
                deviceAddresses.push_back(address);
            }
        }
        if (deviceAddresses.empty()) {
            return osErrorCode(asio::error::host_not_found);
        }
    }
    if (!deviceAddresses.empty() && devicePort != 0) {
        deviceEndpoint = udp::endpoint(deviceAddresses.front(), devicePort);
    }
    return openSocket(udp::endpoint(bindAddress, texts.bind.port));
}

int UDPCommunicator::Impl::openConnected(const std::string& portText,
                                         const std::string& paramText) {
    kutility::udp::HostPort device;
    if (const int malformed =
            kutility::udp::parseConnectTexts(portText, paramText, device, nullptr)) {
        return malformed;
    }
    asio::error_code ec;
    udp::endpoint target;
    if (device.kind == kutility::udp::HostKind::name) {
        udp::resolver resolver(io);
        const auto results = resolver.resolve(device.host, std::to_string(device.port),
                                              udp::resolver::numeric_service, ec);
        if (ec) {
            return osErrorCode(ec);
        }
        if (results.empty()) {
            return osErrorCode(asio::error::host_not_found);
        }
        target = results.begin()->endpoint();
    } else {
        target = udp::endpoint(literalAddress(device.host), device.port);
    }
    deviceAddresses.assign(1, target.address());
    devicePort = target.port();
    deviceEndpoint = target;

    socket.open(target.protocol(), ec);
    if (ec) {
        return osErrorCode(ec);
    }
    // The kernel now keeps every other sender out; the check in `read` stays as well.
    socket.connect(target, ec);
    if (!ec) {
        const udp::endpoint local = socket.local_endpoint(ec);
        localAddress = local.address().to_string();
        localPort = local.port();
    }
    if (ec) {
        asio::error_code ignored;
        socket.close(ignored);
        return osErrorCode(ec);
    }
    return 0;
}

int UDPCommunicator::Impl::openSocket(const udp::endpoint& local) {
    asio::error_code ec;
    socket.open(local.protocol(), ec);
    if (ec) {
        return osErrorCode(ec);
    }
    // Same on every platform: an IPv6 socket hears IPv6 only. No address reuse, so a port
    // that another program holds is refused instead of shared.
    if (local.protocol() == udp::v6()) {
        socket.set_option(asio::ip::v6_only(true), ec);
    }
    if (!ec) {
        socket.bind(local, ec);
    }
    udp::endpoint bound;
    if (!ec) {
        bound = socket.local_endpoint(ec);
    }
    if (ec) {
        asio::error_code ignored;
        socket.close(ignored);
        return osErrorCode(ec);
    }
    localAddress = bound.address().to_string();
    localPort = bound.port();
    return 0;
}

bool UDPCommunicator::Impl::shut() {
    if (!socket.is_open()) {
        return false;
    }
    asio::error_code ignored;
    socket.close(ignored);
    forgetDevice();
    return true;
}

void UDPCommunicator::Impl::forgetDevice() {
    deviceAddresses.clear();
    devicePort = 0;
    deviceEndpoint = udp::endpoint();
}

asio::error_code UDPCommunicator::Impl::receive(Clock::time_point deadline, udp::endpoint& from,
                                                std::size_t& size) {
    // The thread sleeps in the OS until a datagram or the deadline, whichever is first. No
    // asio timer: on Windows a timer starts a thread of asio's, which a module's start-up and
    // shut-down (run under the loader's lock) could neither start nor join. Non-blocking, so a
    // datagram that is gone again after the wait (a bad checksum) cannot block past the deadline.
    asio::error_code ec;
    socket.non_blocking(true, ec);
    while (!ec) {
        size = socket.receive_from(asio::buffer(datagram), from, 0, ec);
        if (ec != asio::error::would_block && ec != asio::error::try_again) {
            break;
        }
        ec.clear();
        const auto ms = kutility::detail::timeLeft<std::chrono::milliseconds>(deadline);
        // An interrupted wait ends as if its time were up; what had arrived was taken above.
        if (ms == 0 || kutility::waitsInterrupted()) {
            ec = asio::error::operation_aborted;
            break;
        }
        int error = 0;
        if (kutility::detail::waitReadable(static_cast<std::uintptr_t>(socket.native_handle()),
                                           static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX)),
                                           error) < 0) {
            ec = asio::error_code(error, asio::error::get_system_category());
        }
    }
    asio::error_code ignored;
    socket.non_blocking(false, ignored);
    return ec;
}

const char* UDPCommunicator::Impl::refusal(const udp::endpoint& from, std::size_t size) const {
    if (!deviceAddresses.empty()) {
        if (devicePort != 0 && from.port() != devicePort) {
            return kForeign;
        }
        if (std::find(deviceAddresses.begin(), deviceAddresses.end(), from.address()) ==
            deviceAddresses.end()) {
            return kForeign;
        }
    }
    if (size > static_cast<std::size_t>(MsgBuffer::kCapacity)) {
        return kOversize;
    }
    // Carries no card; delivering it would end the wait early with nothing.
    if (size == 0) {
        return kEmpty;
    }
    return nullptr;
}

UDPCommunicator::UDPCommunicator(bool listen) : m_impl(new Impl(listen)) {}

UDPCommunicator::~UDPCommunicator() {
    // No virtual call here: whatever a derived class made of close() is gone by now.
    if (m_impl->shut()) {
        if (kutility::TransportObserver* observer = kutility::transportObserver()) {
            observer->closed(*this, true);
        }
    }
}

int UDPCommunicator::open(const std::string& port, const std::string& param) {
    if (isOpen()) {
        close();
    }
    m_impl->dropped = 0;
    const int result =
        m_impl->listen ? m_impl->openListening(port, param) : m_impl->openConnected(port, param);
    if (result != 0) {
        m_impl->forgetDevice();
    }
    if (kutility::TransportObserver* observer = kutility::transportObserver()) {
        observer->opened(*this, port, param, result);
    }
    return result;
}

int UDPCommunicator::close() {
    const bool wasOpen = m_impl->shut();
    if (kutility::TransportObserver* observer = kutility::transportObserver()) {
        observer->closed(*this, wasOpen);
    }
    return 0;
}

int UDPCommunicator::write(const char* bytes, int count) {
    if (!isOpen()) {
        return 0;
    }
    if (count < 0 || (count > 0 && bytes == nullptr)) {
        return -1;
    }
    // Listening without the device's port: there is nowhere to send.
    if (m_impl->devicePort == 0) {
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    const auto payload = asio::buffer(bytes, static_cast<std::size_t>(count));
    asio::error_code ec;
    std::size_t sent = 0;
    // An ICMP report left over from an earlier datagram may fail the first attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        sent = m_impl->listen ? m_impl->socket.send_to(payload, m_impl->deviceEndpoint, 0, ec)
                              : m_impl->socket.send(payload, 0, ec);
        if (!isIcmpReport(ec)) {
            break;
        }
    }
    kutility::TransportObserver* observer = kutility::transportObserver();
    if (ec) {
        if (observer) {
            observer->failed(*this, osErrorCode(ec));
        }
        return -osErrorCode(ec);
    }
    if (observer) {
        observer->sent(*this, bytes, sent);
    }
    return static_cast<int>(sent);
}

int UDPCommunicator::read(MsgBuffer& buffer, int timeoutMs) {
    if (!isOpen()) {
        return 0;
    }
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    kutility::TransportObserver* observer = kutility::transportObserver();
    buffer.length = 0;
    // Each pass takes one datagram or ends at the deadline, so a sender that floods the
    // socket cannot stretch the wait.
    for (;;) {
        udp::endpoint from;
        std::size_t size = 0;
        const asio::error_code ec = m_impl->receive(deadline, from, size);
        if (ec == asio::error::operation_aborted) {
            return 0;
        }
        if (!ec) {
            const char* why = m_impl->refusal(from, size);
            if (why == nullptr) {
                std::memcpy(buffer.data, m_impl->datagram.data(), size);
                buffer.length = static_cast<int>(size);
                if (observer) {
                    observer->received(*this, buffer.data, size);
                }
                return buffer.length;
            }
            ++m_impl->dropped;
            if (observer && why == kForeign) {
                observer->droppedFrom(*this, why, size, from.address().to_string(), from.port());
            } else if (observer) {
                observer->dropped(*this, why, size);
            }
        } else if (ec == asio::error::message_size) {
            // Windows reports a datagram that did not fit; never the case with 64 KiB, but it
            // would be one too large for a MsgBuffer anyway.
            ++m_impl->dropped;
            if (observer) {
                observer->dropped(*this, kOversize, size);
            }
        } else if (isIcmpReport(ec)) {
            if (observer) {
                observer->dropped(*this, kIcmp, 0);
            }
        } else {
            if (observer) {
                observer->failed(*this, osErrorCode(ec));
            }
            return -osErrorCode(ec);
        }
        if (Clock::now() >= deadline) {
            return 0;
        }
    }
}

void UDPCommunicator::discardInput() {
    if (!isOpen()) {
        return;
    }
    kutility::TransportObserver* observer = kutility::transportObserver();
    asio::error_code ec;
    m_impl->socket.non_blocking(true, ec);
    if (ec) {
        return;
    }
    for (int i = 0; i < kMaxDiscarded; ++i) {
        udp::endpoint from;
        const std::size_t size =
            m_impl->socket.receive_from(asio::buffer(m_impl->datagram), from, 0, ec);
        if (ec && ec != asio::error::message_size && !isIcmpReport(ec)) {
            break;
        }
        if (!ec && observer) {
            observer->dropped(*this, kDiscarded, size);
        }
    }
    m_impl->socket.non_blocking(false, ec);
}

bool UDPCommunicator::isOpen() const {
    return m_impl->socket.is_open();
}

std::string UDPCommunicator::localAddress() const {
    return m_impl->localAddress;
}

std::uint16_t UDPCommunicator::localPort() const {
    return m_impl->localPort;
}

std::uint64_t UDPCommunicator::droppedDatagrams() const {
    return m_impl->dropped;
}
