#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "read_text.h"
#include "timeline.h"
#include "transport_recorder.h"
#include "udp_communicator.h"
#include "udp_peer.h"

namespace {

using testing_support::readText;
using testing_support::Timeline;
using testing_support::TransportEvent;
using testing_support::TransportRecorder;
using testing_support::UdpPeer;
using Kind = testing_support::TransportEventKind;
using ::testing::Field;

class Udp : public ::testing::Test {
protected:
    // Opens `comm` listening on an ephemeral port for the device `param`.
    void openListening(UDPCommunicator& comm, const std::string& param,
                       const std::string& bind = "0") {
        ASSERT_EQ(comm.open(bind, param), 0);
        ASSERT_NE(comm.localPort(), 0);
    }

    static std::string device(const UdpPeer& peer) {
        return "127.0.0.1:" + std::to_string(peer.port());
    }

    // A peer on 127.0.0.2, or nullptr where the platform cannot bind it: some have only
    // 127.0.0.1, and Wine binds an address that no interface carries as the wildcard address
    // (its datagrams then come from 127.0.0.1).
    static std::unique_ptr<UdpPeer> peerOnOtherLoopback() {
        std::unique_ptr<UdpPeer> other;
        try {
            other = std::make_unique<UdpPeer>("127.0.0.2");
        } catch (const asio::system_error&) {
            return nullptr;
        }
        UdpPeer probe;
        other->sendTo("127.0.0.1", probe.port(), "probe");
        std::string sender;
        if (probe.receive(2000, &sender) != "probe" || sender != "127.0.0.2") {
            return nullptr;
        }
        return other;
    }

    // Whether binding an address that no interface carries is refused, as it should be; Wine
    // binds the wildcard address instead.
    static bool foreignAddressesAreRefused() {
        try {
            UdpPeer foreign("198.51.100.1");
        } catch (const asio::system_error&) {
            return true;
        }
        return false;
    }

    TransportRecorder recorder;
};

// --- Texts -------------------------------------------------------------------------------

struct GoodTexts {
    std::string port, param;
    std::string bindAddress;
    std::uint16_t bindPort;
    bool bindAddressGiven;
    std::string deviceHost;
    std::uint16_t devicePort;
};

TEST(UdpEndpoints, UnderstandsWellFormedTexts) {
    const GoodTexts cases[] = {
        {"5000", "", "127.0.0.1", 5000, false, "", 0},
        {" 5000\t", " ", "127.0.0.1", 5000, false, "", 0},
        {"0", "", "127.0.0.1", 0, false, "", 0},
        {"65535", "", "127.0.0.1", 65535, false, "", 0},
        {"0.0.0.0:5000", "", "0.0.0.0", 5000, true, "", 0},
        {"5000", "10.0.0.7", "0.0.0.0", 5000, false, "10.0.0.7", 0},
        {"192.168.1.5:05000", "10.0.0.7:4001", "192.168.1.5", 5000, true, "10.0.0.7", 4001},
        {"5000", "reader-1.example.com:4001", "0.0.0.0", 5000, false, "reader-1.example.com", 4001},
        {"[::1]:5000", "", "::1", 5000, true, "", 0},
        {"5000", "[fe80::1]:4001", "::", 5000, false, "fe80::1", 4001},
        {"5000", "[fe80::1%3]:4001", "::", 5000, false, "fe80::1%3", 4001},
        {"[fe80::1%2]:5000", "", "fe80::1%2", 5000, true, "", 0},
        {"5000", "::1", "::", 5000, false, "::1", 0},
        {"5000", "[::1]", "::", 5000, false, "::1", 0},
        {"localhost:5000", "::1", "localhost", 5000, true, "::1", 0},
        {"[::]:5000", "reader", "::", 5000, true, "reader", 0},
    };
    for (const GoodTexts& c : cases) {
        SCOPED_TRACE("port \"" + c.port + "\", param \"" + c.param + "\"");
        kutility::UdpEndpoints e;
        std::string error;
        ASSERT_TRUE(kutility::parseUdpEndpoints(c.port, c.param, e, &error)) << error;
        EXPECT_EQ(e.bindAddress, c.bindAddress);
        EXPECT_EQ(e.bindPort, c.bindPort);
        EXPECT_EQ(e.bindAddressGiven, c.bindAddressGiven);
        EXPECT_EQ(e.deviceHost, c.deviceHost);
        EXPECT_EQ(e.devicePort, c.devicePort);
    }
}

struct BadTexts {
    std::string port, param;
    int openAnswer;
};

// Malformed texts: parsing says why, and `open` answers the matching negative number without
// touching the network.
TEST_F(Udp, MalformedTextsAreRefusedWithNegativeAnswers) {
    const int port = UDPCommunicator::kBadPortText;
    const int param = UDPCommunicator::kBadParamText;
    const BadTexts cases[] = {
        {"", "", port},
        {"   ", "", port},
        {"abc", "", port},
        {"65536", "", port},
        {"-1", "", port},
        {"+5", "", port},
        {"5000x", "", port},
        {"50 00", "", port},
        {":5000", "", port},
        {"127.0.0.1:", "", port},
        {"1.2.3.4:5:6", "", port},
        {"::1:5000", "", port},
        {"[::1]", "", port},
        {"[::1]5000", "", port},
        {"[::1:5000", "", port},
        {"[1.2.3.4]:5000", "", port},
        {"127.1:5000", "", port},
        {"1.2.3.256:5000", "", port},
        {"01.2.3.4:5000", "", port},
        {"-bad-:5000", "", port},
        {"a..b:5000", "", port},
        {std::string("50\0"
                     "00",
                     5),
         "", port},
        {"\xC3\xA9:5000", "", port},
        {std::string(5000, '1'), "", port},
        {"5000", ":4001", param},
        {"5000", "reader:", param},
        {"5000", "reader:0", param},
        {"5000", "reader:65536", param},
        {"5000", "10.0.0.7:4001:1", param},
        {"5000", "[::1]:", param},
        {"5000", "[::1]x", param},
        {"5000", "1.2.3", param},
        {"5000", "10.0.0.300", param},
        {"5000", "bad host", param},
        {"5000", "::11%]", param},
        {"5000", "[::1%]]:4001", param},
        {"5000", "fe80::1%", param},
        {"5000", "fe80::1%eth0%1", param},
        {"5000", std::string("reader\0", 7), param},
        {"5000", std::string(300, 'a') + ".com", param},
        {"127.0.0.1:5000", "::1", UDPCommunicator::kFamilyMismatch},
        {"[::1]:5000", "10.0.0.7:4001", UDPCommunicator::kFamilyMismatch},
    };
    UDPCommunicator comm(true);
    for (const BadTexts& c : cases) {
        SCOPED_TRACE("port \"" + c.port + "\", param \"" + c.param + "\"");
        kutility::UdpEndpoints e;
        std::string error;
        EXPECT_FALSE(kutility::parseUdpEndpoints(c.port, c.param, e, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(comm.open(c.port, c.param), c.openAnswer);
        EXPECT_FALSE(comm.isOpen());
    }
    const std::vector<TransportEvent> opens = recorder.of(Kind::opened);
    ASSERT_EQ(opens.size(), std::size(cases));
    for (std::size_t i = 0; i < opens.size(); ++i) {
        EXPECT_EQ(opens[i].value, cases[i].openAnswer) << opens[i];
    }
}

// The OS refusing answers its positive error code.
TEST_F(Udp, OsRefusalsAnswerPositiveErrorCodes) {
    UdpPeer holder("127.0.0.1");
    const bool foreignRefused = foreignAddressesAreRefused();
    const struct {
        std::string port, param;
        int expected;  // 0: any positive code
        bool foreignAddress;
    } cases[] = {
        {std::to_string(holder.port()), "", static_cast<int>(asio::error::address_in_use), false},
        {"127.0.0.1:" + std::to_string(holder.port()), "",
         static_cast<int>(asio::error::address_in_use), false},
        {"198.51.100.1:0", "", 0, true},  // cannot assign the address
        {"0", "no-such-reader.invalid", 0, false},
    };
    UDPCommunicator comm(true);
    for (const auto& c : cases) {
        SCOPED_TRACE("port \"" + c.port + "\", param \"" + c.param + "\"");
        if (c.foreignAddress && !foreignRefused) {
            std::cout << "[  NOTE    ] " << c.port
                      << ": this platform binds an address no interface carries\n";
            continue;
        }
        const int answer = comm.open(c.port, c.param);
        if (c.expected != 0) {
            EXPECT_EQ(answer, c.expected);
        } else {
            EXPECT_GT(answer, 0);
        }
        EXPECT_FALSE(comm.isOpen());
        MsgBuffer buffer;
        EXPECT_EQ(comm.read(buffer, 10), 0);
    }
}

TEST_F(Udp, OpeningAnOpenTransportClosesItFirst) {
    UDPCommunicator comm(true);
    openListening(comm, "");
    const std::uint16_t port = comm.localPort();
    // Still bound, the same port would be refused as in use.
    EXPECT_EQ(comm.open(std::to_string(port), ""), 0);
    EXPECT_EQ(comm.localPort(), port);
    EXPECT_EQ(comm.close(), 0);
    EXPECT_EQ(comm.close(), 0);
    EXPECT_FALSE(comm.isOpen());
    EXPECT_THAT(recorder.lines(),
                ::testing::ElementsAre("opened udp [0] [] -> 0", "closed open",
                                       "opened udp [" + std::to_string(port) + "] [] -> 0",
                                       "closed open", "closed idle"));

    MsgBuffer buffer;
    EXPECT_EQ(comm.read(buffer, 10), 0);
    EXPECT_EQ(comm.write("x", 1), 0);
    comm.discardInput();
    EXPECT_EQ(recorder.events().size(), 5u);
    // And the port is free again.
    UdpPeer reuse("127.0.0.1", port);
}

// --- Binding --------------------------------------------------------------------------

TEST_F(Udp, EmptyParameterTextListensOnLoopbackOnly) {
    std::unique_ptr<UdpPeer> other = peerOnOtherLoopback();
    if (!other) {
        GTEST_SKIP() << "no second loopback address";
    }
    UDPCommunicator comm(true);
    openListening(comm, "");
    EXPECT_EQ(comm.localAddress(), "127.0.0.1");

    other->sendTo("127.0.0.2", comm.localPort(), "to another address");
    EXPECT_EQ(readText(comm, 100), "<none>");
    // Any local sender is heard: nothing names a device.
    other->sendTo("127.0.0.1", comm.localPort(), "from 127.0.0.2");
    EXPECT_EQ(readText(comm), "from 127.0.0.2");
}

TEST_F(Udp, AnExplicitBindAddressIsHonoured) {
    std::unique_ptr<UdpPeer> other = peerOnOtherLoopback();
    if (!other) {
        GTEST_SKIP() << "no second loopback address";
    }
    UDPCommunicator comm(true);
    openListening(comm, "", "127.0.0.2:0");
    EXPECT_EQ(comm.localAddress(), "127.0.0.2");

    UdpPeer peer;
    peer.sendTo("127.0.0.1", comm.localPort(), "to 127.0.0.1");
    EXPECT_EQ(readText(comm, 100), "<none>");
    peer.sendTo("127.0.0.2", comm.localPort(), "to 127.0.0.2");
    EXPECT_EQ(readText(comm), "to 127.0.0.2");
}

// --- Reading --------------------------------------------------------------------------

TEST_F(Udp, EachReadDeliversExactlyOneDatagram) {
    UdpPeer reader;
    UDPCommunicator comm(true);
    openListening(comm, device(reader));
    std::string full(MsgBuffer::kCapacity, '\0');
    for (std::size_t i = 0; i < full.size(); ++i) {
        full[i] = static_cast<char>('a' + i % 26);
    }
    const std::vector<std::string> sent = {"0012345678\r\n", "A", full, std::string("\0\1\2", 3),
                                           "xyz"};
    for (const std::string& s : sent) {
        reader.sendTo("127.0.0.1", comm.localPort(), s);
    }

    for (const std::string& s : sent) {
        MsgBuffer buffer;
        ASSERT_EQ(comm.read(buffer, 2000), static_cast<int>(s.size()));
        ASSERT_EQ(buffer.length, static_cast<int>(s.size()));
        EXPECT_EQ(std::string(buffer.data, s.size()), s);
        // Behind the datagram the buffer is as MsgBuffer left it, after a longer one too.
        const std::size_t behind = MsgBuffer::kCapacity - s.size();
        EXPECT_EQ(std::string(buffer.data + s.size(), behind), std::string(behind, '\0'));
    }
    EXPECT_EQ(readText(comm, 50), "<none>");
    EXPECT_EQ(comm.droppedDatagrams(), 0u);
}

// Many genuine datagrams interleaved with foreign ones from another port of the device's
// address and from another address with the device's port number.
TEST_F(Udp, OnlyTheConfiguredDeviceIsHeard) {
    UdpPeer reader;
    UdpPeer otherPort;
    std::unique_ptr<UdpPeer> otherAddress;
    try {
        otherAddress = std::make_unique<UdpPeer>("127.0.0.2", reader.port());
    } catch (const asio::system_error&) {
    }
    UDPCommunicator comm(true);
    openListening(comm, device(reader));
    EXPECT_EQ(comm.localAddress(), "0.0.0.0");

    const int rounds = 40;
    int foreign = 0;
    for (int i = 0; i < rounds; ++i) {
        otherPort.sendTo("127.0.0.1", comm.localPort(), "forged " + std::to_string(i));
        ++foreign;
        reader.sendTo("127.0.0.1", comm.localPort(), "card " + std::to_string(i));
        if (otherAddress) {
            otherAddress->sendTo("127.0.0.1", comm.localPort(), "forged " + std::to_string(i));
            ++foreign;
        }
        ASSERT_EQ(readText(comm), "card " + std::to_string(i));
    }
    EXPECT_EQ(readText(comm, 100), "<none>");
    EXPECT_EQ(comm.droppedDatagrams(), static_cast<std::uint64_t>(foreign));
    const std::vector<TransportEvent> drops = recorder.of(Kind::dropped);
    EXPECT_EQ(drops.size(), static_cast<std::size_t>(foreign));
    EXPECT_EQ(recorder.count("received forged"), 0);
    EXPECT_THAT(drops,
                ::testing::Each(Field(&TransportEvent::text, ::testing::HasSubstr("foreign"))));
    // Each foreign datagram names its sender.
    EXPECT_THAT(drops, ::testing::Each(
                           Field(&TransportEvent::sender,
                                 ::testing::AnyOf("127.0.0.1:" + std::to_string(otherPort.port()),
                                                  "127.0.0.2:" + std::to_string(reader.port())))));
}

TEST_F(Udp, ADeviceWithoutPortIsHeardFromAnyOfItsPorts) {
    std::unique_ptr<UdpPeer> other = peerOnOtherLoopback();
    UdpPeer first;
    UdpPeer second;
    UDPCommunicator comm(true);
    openListening(comm, "127.0.0.1");
    if (other) {
        other->sendTo("127.0.0.1", comm.localPort(), "forged");
    }
    first.sendTo("127.0.0.1", comm.localPort(), "one");
    second.sendTo("127.0.0.1", comm.localPort(), "two");
    EXPECT_EQ(readText(comm), "one");
    EXPECT_EQ(readText(comm), "two");
    EXPECT_EQ(comm.droppedDatagrams(), other ? 1u : 0u);
    // No port known: nowhere to send.
    EXPECT_LT(comm.write("x", 1), 0);
}

// Larger than a MsgBuffer: dropped whole, never cut; the wait goes on for the next one.
TEST_F(Udp, OversizeDatagramsAreDroppedAndTheWaitGoesOn) {
    UdpPeer reader;
    UDPCommunicator comm(true);
    openListening(comm, device(reader));
    reader.sendTo("127.0.0.1", comm.localPort(), std::string(3000, 'x'));
    reader.sendTo("127.0.0.1", comm.localPort(), std::string(MsgBuffer::kCapacity + 1, 'y'));

    // The good datagram is sent only once the read has dropped both, so it arrives while
    // that same read is waiting.
    std::mutex mutex;
    std::condition_variable changed;
    int drops = 0;
    recorder.onEvent([&](const TransportEvent& event) {
        if (event.kind == Kind::dropped) {
            std::lock_guard<std::mutex> lock(mutex);
            ++drops;
            changed.notify_all();
        }
    });
    Timeline late(std::chrono::milliseconds(0), [&] {
        std::unique_lock<std::mutex> lock(mutex);
        // Bounded, so that a read that never drops them fails instead of hanging here.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return drops == 2; });
        reader.sendTo("127.0.0.1", comm.localPort(), "0012345678");
    });
    const std::string got = readText(comm, 5000);
    late.finish();
    recorder.onEvent(nullptr);
    EXPECT_EQ(got, "0012345678");
    EXPECT_EQ(comm.droppedDatagrams(), 2u);
    EXPECT_THAT(recorder.lines(),
                ::testing::Contains("dropped datagram larger than 2048 bytes (3000 bytes)"));
    EXPECT_THAT(recorder.lines(),
                ::testing::Contains("dropped datagram larger than 2048 bytes (2049 bytes)"));
}

TEST_F(Udp, AnEmptyDatagramIsNothingAndTheWaitGoesOn) {
    UdpPeer reader;
    UDPCommunicator comm(true);
    openListening(comm, device(reader));
    reader.sendTo("127.0.0.1", comm.localPort(), "");
    reader.sendTo("127.0.0.1", comm.localPort(), "card");
    EXPECT_EQ(readText(comm), "card");
    EXPECT_EQ(comm.droppedDatagrams(), 1u);
    EXPECT_THAT(recorder.matching("dropped"),
                ::testing::ElementsAre("dropped empty datagram (0 bytes)"));
}

TEST_F(Udp, NothingArrivingAnswersZeroAfterTheTimeOut) {
    UDPCommunicator comm(true);
    openListening(comm, "");
    MsgBuffer buffer;
    buffer.length = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(comm.read(buffer, 50), 0);
    EXPECT_EQ(buffer.length, 0);
    EXPECT_EQ(comm.read(buffer, 0), 0);
    EXPECT_EQ(comm.read(buffer, -5), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // A time-out of 0 still takes what is already there.
    UdpPeer peer;
    peer.sendTo("127.0.0.1", comm.localPort(), "queued");
    EXPECT_EQ(readText(comm, 0), "queued");
}

// Each drop makes a foreign sender send again at once: a wait restarted per datagram would
// not end while the flood lasts (a few seconds here, so that such a fault fails, not hangs).
TEST_F(Udp, ForeignTrafficCannotStretchTheWait) {
    UdpPeer reader;
    UdpPeer intruder;
    UDPCommunicator comm(true);
    openListening(comm, device(reader));
    const auto start = std::chrono::steady_clock::now();
    const auto floodEnd = start + std::chrono::seconds(3);
    recorder.onEvent([&](const TransportEvent& event) {
        if (event.kind == Kind::dropped && std::chrono::steady_clock::now() < floodEnd) {
            intruder.sendTo("127.0.0.1", comm.localPort(), "forged");
        }
    });
    intruder.sendTo("127.0.0.1", comm.localPort(), "forged");
    EXPECT_EQ(readText(comm, 100), "<none>");
    recorder.onEvent(nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_GE(comm.droppedDatagrams(), 1u);
}

TEST_F(Udp, DiscardInputDropsWhatIsQueuedWithoutWaiting) {
    UdpPeer reader;
    UDPCommunicator comm(true);
    openListening(comm, device(reader));
    comm.discardInput();  // nothing queued: returns at once
    for (const char* s : {"old 1", "old 2", "old 3"}) {
        reader.sendTo("127.0.0.1", comm.localPort(), s);
    }
    comm.discardInput();
    reader.sendTo("127.0.0.1", comm.localPort(), "new");
    EXPECT_EQ(readText(comm), "new");
    EXPECT_EQ(recorder.count("dropped discarded (5 bytes)"), 3);
    EXPECT_EQ(comm.droppedDatagrams(), 0u);
}

// --- Writing and the observer ---------------------------------------------------------

TEST_F(Udp, TheObserverSeesTheWholeConversation) {
    UdpPeer reader;
    UdpPeer intruder;
    UDPCommunicator comm(true);
    openListening(comm, device(reader));
    EXPECT_EQ(comm.write("\x02R\x03", 3), 3);
    EXPECT_EQ(reader.receive(2000), "\x02R\x03");
    intruder.sendTo("127.0.0.1", comm.localPort(), "forged");
    reader.sendTo("127.0.0.1", comm.localPort(), "0012345678");
    EXPECT_EQ(readText(comm), "0012345678");
    EXPECT_EQ(comm.write("", 0), 0);
    EXPECT_LT(comm.write(nullptr, 3), 0);
    comm.close();
    // The foreign sender is named, for a trace to show who it was.
    EXPECT_THAT(
        recorder.lines(),
        ::testing::ElementsAre("opened udp [0] [" + device(reader) + "] -> 0", "sent \x02R\x03",
                               "dropped datagram from a foreign sender (6 bytes from "
                               "127.0.0.1:" +
                                   std::to_string(intruder.port()) + ")",
                               "received 0012345678", "closed open"));
}

// --- Connected form -------------------------------------------------------------------

TEST_F(Udp, ConnectedFormTalksToItsDeviceOnly) {
    UdpPeer reader;
    UdpPeer intruder;
    UDPCommunicator comm(false);
    EXPECT_EQ(comm.open("127.0.0.1", ""), UDPCommunicator::kBadPortText);
    EXPECT_EQ(comm.open(device(reader), "9600"), UDPCommunicator::kBadParamText);
    ASSERT_EQ(comm.open(device(reader), ""), 0);
    EXPECT_EQ(comm.localAddress(), "127.0.0.1");

    EXPECT_EQ(comm.write("ping", 4), 4);
    EXPECT_EQ(reader.receive(2000), "ping");
    intruder.sendTo("127.0.0.1", comm.localPort(), "forged");
    reader.sendTo("127.0.0.1", comm.localPort(), "pong");
    EXPECT_EQ(readText(comm), "pong");
    EXPECT_EQ(recorder.count("received forged"), 0);
}

// A datagram to a closed port comes back as an ICMP error on the socket (on Linux only for
// a connected socket; on Windows for any): not a failure, the wait goes on.
TEST_F(Udp, AnIcmpErrorIsNoFailure) {
    std::uint16_t port = 0;
    {
        UdpPeer gone;
        port = gone.port();
    }
    UDPCommunicator comm(false);
    ASSERT_EQ(comm.open("127.0.0.1:" + std::to_string(port), ""), 0);
    ASSERT_EQ(comm.write("ping", 4), 4);
    UdpPeer back("127.0.0.1", port);
    back.sendTo("127.0.0.1", comm.localPort(), "late");
    EXPECT_EQ(readText(comm), "late");
    if (testing_support::icmpErrorsAreReported()) {
        EXPECT_THAT(recorder.matching("dropped"),
                    ::testing::ElementsAre("dropped ICMP error reported on the socket (0 bytes)"));
    } else {
        std::cout << "[  NOTE    ] this platform does not report ICMP errors on UDP sockets\n";
    }
    EXPECT_EQ(recorder.count(Kind::failed), 0);
    EXPECT_EQ(comm.write("again", 5), 5);
    EXPECT_EQ(back.receive(2000), "again");
}

}  // namespace
