// A host stopping while a transport waits: interrupted waits end at once, and stay ended
// until the host clears the interrupt.
#include <gtest/gtest.h>

#include <chrono>

#include "interrupt_fixture.h"
#include "udp_communicator.h"
#include "udp_peer.h"

namespace {

using testing_support::Interrupt;
using namespace std::chrono_literals;

TEST_F(Interrupt, EndsAUdpWait) {
    UDPCommunicator comm(true);
    ASSERT_EQ(comm.open("0", ""), 0);
    MsgBuffer buffer;
    EXPECT_LT(interruptedAfterAWhile([&] { EXPECT_EQ(comm.read(buffer, kLongTimeoutMs), 0); }), 5s);
}

TEST_F(Interrupt, StillDeliversADatagramThatArrived) {
    UDPCommunicator comm(true);
    ASSERT_EQ(comm.open("0", ""), 0);
    kutility::interruptWaits();
    testing_support::UdpPeer device;
    device.sendTo("127.0.0.1", comm.localPort(), "0012345678");
    MsgBuffer buffer;
    int got = 0;
    for (int attempt = 0; attempt < 100 && got == 0; ++attempt) {
        got = comm.read(buffer, kLongTimeoutMs);  // each answers at once
    }
    EXPECT_EQ(std::string(buffer.data, static_cast<std::size_t>(got)), "0012345678");
}

}  // namespace
