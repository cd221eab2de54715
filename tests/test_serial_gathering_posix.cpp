// Waits that let the terminal driver gather a message, against a real pseudo-terminal: the test
// plays the device on the master side and sends its next bytes once the transport's wait has
// handed the line to the driver (canonical mode watching for the end byte, or a timed sleep
// while a count comes). Whatever the driver gathers, the transport delivers what a wait woken
// at each byte delivers.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "com_communicator.h"
#include "interrupt.h"
#include "line_gathering_posix.h"
#include "message_cutter.h"
#include "pty_pair.h"
#include "termios_spy.h"
#include "timeline.h"
#include "transport_recorder.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing_support::PtyPair;
using testing_support::Timeline;
using testing_support::TransportRecorder;
using Kind = testing_support::TransportEventKind;

// Liveness bound: a read that should end long before its own time-out or gap ends within this.
constexpr milliseconds kPrompt{5000};
// How long the device waits for the transport to start gathering.
constexpr int kGatheringMs = 3000;

// How the transport's wait hands the line to the driver.
enum class Hand { watch, sleep };

std::string allBytesBut(int left) {
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        if (b != left) {
            bytes.push_back(static_cast<char>(b));
        }
    }
    return bytes;
}

class GatheredWait : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kutility::serial_port::driverGathersLines()) {
            GTEST_SKIP() << "this kernel's terminal driver does not gather lines as the wait needs";
        }
        held = pty.holdSlave();
    }
    void TearDown() override {
        kutility::clearInterrupt();
        comm.close();
    }

    void open(const std::string& param, int longest) {
        comm.close();
        ASSERT_EQ(comm.open(pty.slavePath(), param), 0) << param;
        comm.setLongestMessage(longest);
        recorder.clear();
        kutility::SerialSettings settings;
        ASSERT_TRUE(kutility::parseSerialSettings(param, settings)) << param;
        if (settings.length > 0) {
            lead = std::string(static_cast<std::size_t>(settings.length), 'L');
        } else {
            lead = std::string(settings.startByte >= 0 ? 1 : 0,
                               static_cast<char>(settings.startByte)) +
                   std::string(10, 'L') + std::string(1, static_cast<char>(settings.endByte));
        }
    }

    std::size_t gatherings(Hand hand) const {
        return hand == Hand::watch ? testing_support::lineGatherings(held)
                                   : testing_support::timedSleeps();
    }
    bool awaitGathering(Hand hand, std::size_t count, int timeoutMs) const {
        return hand == Hand::watch ? testing_support::awaitLineGatherings(held, count, timeoutMs)
                                   : testing_support::awaitTimedSleeps(count, timeoutMs);
    }

    // The device: a whole message (`lead`), as the line would have carried it at `baud` (the
    // transport sees a line that keeps to its speed), and `first`; then, once the transport's
    // wait gathers, `then()`. Answers whether the wait gathered. The driver gathers behind a
    // message: a line is watched for when it follows one, and a record slept for when it
    // follows one and its first bytes are in (before them, the driver holds the wait until its
    // count is in), so `first` comes before the sleep and into the watch.
    bool sendIntoGathering(Hand hand, int baud, const std::string& first,
                           const std::function<void()>& then, int timeoutMs = kGatheringMs) {
        const std::size_t before = gatherings(hand);
        const std::string sent = hand == Hand::sleep ? lead + first : lead;
        std::this_thread::sleep_until(steady_clock::now() + lineTime(sent.size(), baud));
        pty.send(sent);
        const bool gathered = awaitGathering(hand, before + 1, timeoutMs);
        if (hand == Hand::watch) {
            pty.send(first);
        }
        then();
        return gathered;
    }

    // Each byte when it would arrive at `baud`, as a device writes them.
    void sendAtLineSpeed(const std::string& bytes, int baud) {
        auto next = steady_clock::now();
        for (char byte : bytes) {
            next += lineTime(1, baud);
            std::this_thread::sleep_until(next);
            pty.send(std::string(1, byte));
        }
    }

    static steady_clock::duration lineTime(std::size_t bytes, int baud) {
        return std::chrono::microseconds(static_cast<long long>(bytes) * 10'000'000 / baud);
    }

    // The message under test, read behind the lead.
    std::string readBehindLead(int timeoutMs) {
        EXPECT_EQ(read(kPrompt.count()), lead);
        return read(timeoutMs);
    }

    std::string read(int timeoutMs) {
        MsgBuffer buffer;
        const int n = comm.read(buffer, timeoutMs);
        return n > 0 ? std::string(buffer.data, static_cast<std::size_t>(n)) : std::string();
    }

    bool terminalIsRaw() const {
        termios now{};
        return ::tcgetattr(held, &now) == 0 && (now.c_lflag & ICANON) == 0;
    }

    PtyPair pty;
    int held = -1;
    COMCommunicator comm;
    TransportRecorder recorder;
    std::string lead;
};

// NUL, DEL, EOF, NAK, CR, LF, XON, XOFF and every other byte pass unchanged: nothing of the
// driver's line editing is left, and nothing is read before canonical mode is left.
TEST_F(GatheredWait, EveryByteValuePassesUnchanged) {
    struct Case {
        const char* param;
        Hand hand;
        std::string message;
    };
    const Case cases[] = {
        {"115200,gap=30000,end=0A", Hand::watch, allBytesBut('\n') + "\n"},
        {"115200,gap=30000,end=03", Hand::watch, allBytesBut(0x03) + "\x03"},
        {"115200,gap=30000,end=FF", Hand::watch, allBytesBut(0xFF) + "\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        open(c.param, static_cast<int>(c.message.size()));
        bool gathered = false;
        std::string got;
        {
            Timeline device(milliseconds(0), [&] {
                gathered = sendIntoGathering(c.hand, 115200, c.message.substr(0, 1),
                                             [&] { pty.send(c.message.substr(1)); });
            });
            got = readBehindLead(kPrompt.count());
        }
        EXPECT_TRUE(gathered);
        EXPECT_EQ(got, c.message);
        EXPECT_EQ(recorder.count(Kind::dropped), 0);
        EXPECT_TRUE(terminalIsRaw());
    }
}

// The driver holds no line over 4095 bytes. Near that, what it gathered comes through whole;
// a line longer than any gathering is read as it comes, nothing lost.
TEST_F(GatheredWait, LinesNearAndOverTheDriversLimitComeThroughWhole) {
    std::string line;
    for (int i = 0; i < 5000; ++i) {
        line.push_back(static_cast<char>('0' + i % 10));
    }
    struct Case {
        const char* what;
        const char* param;
        int baud;
        std::size_t length;
        bool atLineSpeed;  // else all at once
    };
    const Case cases[] = {
        {"4000 bytes at once into a gathering", "4000000,gap=30000,end=0A", 4000000, 4000, false},
        {"5000 bytes at the line speed", "115200,gap=30000,end=0A", 115200, 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.param, 1990);
        const std::string sent = line.substr(0, c.length - 1) + "\n";
        std::string got;
        {
            Timeline device(milliseconds(0), [&] {
                sendIntoGathering(Hand::watch, c.baud, sent.substr(0, 1), [&] {
                    if (c.atLineSpeed) {
                        sendAtLineSpeed(sent.substr(1), c.baud);
                    } else {
                        pty.send(sent.substr(1));
                    }
                });
            });
            for (int reads = 0; reads < 10 && got.size() < sent.size(); ++reads) {
                const std::string piece =
                    reads == 0 ? readBehindLead(kPrompt.count()) : read(kPrompt.count());
                EXPECT_LE(piece.size(), std::size_t{MsgBuffer::kCapacity});
                got += piece;
            }
        }
        EXPECT_EQ(got, sent);
        EXPECT_EQ(recorder.count(Kind::dropped), 0);
    }
}

// A line without its end is invisible to a wait on the driver: it is seen when the gathering
// ends, and then ends as it would have (by the gap, or at the read's limit where the gap ends
// no message).
TEST_F(GatheredWait, APartialLineIsSeenWhenTheGatheringEnds) {
    // The gap ends the message.
    open("1200,gap=1000,end=0A", 12);
    std::string got;
    {
        Timeline device(milliseconds(0), [&] {
            EXPECT_TRUE(sendIntoGathering(Hand::watch, 1200, "0", [&] { pty.send("012"); }));
        });
        got = readBehindLead(200);
    }
    EXPECT_EQ(got, "0012");

    // Start and end: the read's limit does, and nothing is delivered.
    open("1200,gap=100,start=02,end=03", 12);
    {
        Timeline device(milliseconds(0), [&] {
            EXPECT_TRUE(sendIntoGathering(Hand::watch, 1200, "\x02", [&] { pty.send("12"); }));
        });
        got = readBehindLead(200);
    }
    EXPECT_EQ(got, "");
    const std::vector<testing_support::TransportEvent> dropped = recorder.of(Kind::dropped);
    ASSERT_EQ(dropped.size(), 1U);
    EXPECT_EQ(dropped[0].text, kutility::drop_reason::kBounded);
    EXPECT_EQ(dropped[0].value, 3);
    EXPECT_TRUE(terminalIsRaw());
}

// While the driver watches or the wait sleeps, an interrupt ends the read at once; a record
// begun is dropped, not delivered.
TEST_F(GatheredWait, AnInterruptEndsTheGatheringAtOnce) {
    struct Case {
        const char* param;
        Hand hand;
        const char* first;
        std::vector<std::string> dropped;
    };
    const Case cases[] = {
        {"1200,gap=20000,end=0A", Hand::watch, "", {}},
        {"1200,gap=20000,len=12",
         Hand::sleep,
         "0",
         {std::string("dropped ") + kutility::drop_reason::kInterrupted + " (1 byte)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        kutility::clearInterrupt();
        open(c.param, 12);
        std::string got;
        const auto start = steady_clock::now();
        {
            Timeline device(milliseconds(0), [&] {
                EXPECT_TRUE(sendIntoGathering(
                    c.hand, 1200, c.first, [] { kutility::interruptWaits(); }, kPrompt.count()));
            });
            got = readBehindLead(20000);
        }
        EXPECT_LT(steady_clock::now() - start, kPrompt);
        EXPECT_EQ(got, "");
        EXPECT_EQ(recorder.matching("dropped"), c.dropped);
        EXPECT_TRUE(terminalIsRaw());
    }
}

// The expected length is the last message's (the lead's):
// a shorter message ends at its end byte; a longer one, or one slower than the line speed, is
// read on as it comes once the gathering is over; a record cut short ends at the gap.
TEST_F(GatheredWait, MessagesShorterOrLongerThanExpectedComeWhole) {
    struct Case {
        const char* what;
        const char* param;
        Hand hand;
        std::string first;
        std::string rest;
        int restBaud;  // the rest at this line speed; 0: at once
        std::string expected;
    };
    const Case cases[] = {
        {"shorter line", "1200,gap=1000,end=0A", Hand::watch, "0", "12\n", 0, "012\n"},
        {"longer line", "1200,gap=1000,end=0A", Hand::watch, "0", "0123456789012345678\r\n", 1200,
         "00123456789012345678\r\n"},
        {"record cut short", "1200,gap=300,len=6", Hand::sleep, "0", "1", 0, "01"},
        {"record slower than the line", "1200,gap=1000,len=6", Hand::sleep, "0", "12345", 300,
         "012345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.param, 12);
        std::string got;
        {
            Timeline device(milliseconds(0), [&] {
                EXPECT_TRUE(sendIntoGathering(c.hand, 1200, c.first, [&] {
                    if (c.restBaud > 0) {
                        sendAtLineSpeed(c.rest, c.restBaud);
                    } else {
                        pty.send(c.rest);
                    }
                }));
            });
            got = readBehindLead(2000);
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(recorder.count(Kind::dropped), 0);
    }
}

// A message cut into two pieces at each point, the second sent once the wait gathers (where it
// does: near its end a message is read byte by byte), comes whole.
TEST_F(GatheredWait, AMessageSplitAtEveryPointComesWhole) {
    const std::string line = "0012345678\r\n";
    for (const auto& [param, hand] :
         {std::pair<const char*, Hand>{"1200,gap=1000,end=0A", Hand::watch},
          {"1200,gap=1000,len=12", Hand::sleep}}) {
        for (std::size_t cut = 1; cut < line.size(); ++cut) {
            SCOPED_TRACE(std::string(param) + " cut at " + std::to_string(cut));
            open(param, 12);
            std::string got;
            {
                Timeline device(milliseconds(0), [&, hand = hand] {
                    sendIntoGathering(
                        hand, 1200, line.substr(0, cut), [&] { pty.send(line.substr(cut)); }, 300);
                });
                got = readBehindLead(2000);
            }
            EXPECT_EQ(got, line);
            EXPECT_EQ(recorder.count(Kind::dropped), 0);
        }
    }
}

}  // namespace
