// Interrupted waits of the serial transport, on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>

#include "com_communicator.h"
#include "interrupt_fixture.h"
#include "pty_pair.h"

namespace {

using testing_support::Interrupt;
using namespace std::chrono_literals;

TEST_F(Interrupt, EndsASerialWaitAndEveryLaterOneUntilCleared) {
    testing_support::PtyPair device;
    COMCommunicator comm;
    ASSERT_EQ(comm.open(device.slavePath(), ""), 0);
    MsgBuffer buffer;
    EXPECT_LT(interruptedAfterAWhile([&] { EXPECT_EQ(comm.read(buffer, kLongTimeoutMs), 0); }), 5s);
    EXPECT_TRUE(kutility::waitsInterrupted());
    // Still interrupted: the next wait ends at once, but what has arrived is delivered.
    const auto start = Clock::now();
    EXPECT_EQ(comm.read(buffer, kLongTimeoutMs), 0);
    EXPECT_LT(Clock::now() - start, 5s);
    device.send("12345\r\n");
    MsgBuffer arrived;
    for (int attempt = 0; attempt < 100 && arrived.length == 0; ++attempt) {
        comm.read(arrived, kLongTimeoutMs);
    }
    EXPECT_EQ(std::string(arrived.data, static_cast<std::size_t>(arrived.length)), "12345\r\n");

    kutility::clearInterrupt();
    EXPECT_FALSE(kutility::waitsInterrupted());
    const auto waited = Clock::now();
    EXPECT_EQ(comm.read(buffer, 300), 0);
    EXPECT_GE(Clock::now() - waited, 250ms);
}

TEST_F(Interrupt, EndsTheGapOfAMessageWithWhatArrived) {
    testing_support::PtyPair device;
    COMCommunicator comm;
    ASSERT_EQ(comm.open(device.slavePath(), "9600,N,8,1,gap=20000"), 0);
    device.send("123");
    MsgBuffer buffer;
    EXPECT_LT(interruptedAfterAWhile([&] { EXPECT_EQ(comm.read(buffer, kLongTimeoutMs), 3); }), 5s);
    EXPECT_EQ(std::string(buffer.data, 3), "123");
}

}  // namespace
