// Interrupted waits of the serial transport, on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "com_communicator.h"
#include "host_recorder.h"
#include "interrupt_fixture.h"
#include "message_cutter.h"
#include "pty_pair.h"

namespace {

using testing_support::Interrupt;
using namespace std::chrono_literals;

TEST_F(Interrupt, EndsASerialWaitAndEveryLaterOneUntilCleared) {
    testing_support::PtyPair device;
    COMCommunicator comm;
    // An end byte, so that a message that has arrived is whole without waiting for a gap.
    ASSERT_EQ(comm.open(device.slavePath(), "9600,N,8,1,end=0A"), 0);
    MsgBuffer buffer;
    EXPECT_LT(interruptedAfterAWhile([&] { EXPECT_EQ(comm.read(buffer, kLongTimeoutMs), 0); }), 5s);
    EXPECT_TRUE(kutility::waitsInterrupted());
    // Still interrupted: the next wait ends at once, but a whole message that has arrived is
    // delivered.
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

// "00123" cut by Ctrl+C is no card: a message that had not ended (no end byte, length or gap
// of silence yet) is dropped, and the observer is told.
TEST_F(Interrupt, AMessageCutByTheInterruptIsDroppedNotDelivered) {
    const struct {
        const char* param;
        const char* next;  // a whole message after the interrupt is cleared
    } cases[] = {
        {"9600,N,8,1,gap=20000,end=0A", "0045\n"},
        {"9600,N,8,1,gap=20000,len=6", "004567"},  // the driver waits for whole records
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        testing_support::PtyPair device;
        COMCommunicator comm;
        ASSERT_EQ(comm.open(device.slavePath(), c.param), 0);
        testing_support::HostRecorder recorder;
        device.send("00123");
        MsgBuffer buffer;
        EXPECT_LT(interruptedAfterAWhile([&] { EXPECT_EQ(comm.read(buffer, kLongTimeoutMs), 0); }),
                  5s);
        EXPECT_EQ(buffer.length, 0);
        EXPECT_EQ(std::string(buffer.data, 5), std::string(5, '\0'));
        EXPECT_EQ(recorder.matching("dropped"),
                  std::vector<std::string>{std::string("dropped ") +
                                           kutility::drop_reason::kInterrupted + " (5 bytes)"});
        EXPECT_EQ(recorder.count("received"), 0);

        // Dropped, not kept: the next message starts afresh.
        kutility::clearInterrupt();
        device.send(c.next);
        MsgBuffer next;
        EXPECT_EQ(comm.read(next, 2000), static_cast<int>(std::string(c.next).size()));
        EXPECT_STREQ(next.data, c.next);
    }
}

}  // namespace
