// How long a serial wait may let the terminal driver gather, on a clock of the test's own: where
// it gathers at all, and that a gathering never outlasts the message's time at the line speed,
// the read's deadline, or half the gap where a pause ends a message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "com_communicator.h"
#include "gather_plan.h"
#include "message_cutter.h"

namespace {

using kutility::Gathering;
using kutility::GatherPlan;
using kutility::MessageCutter;
using Clock = GatherPlan::Clock;
using std::chrono::microseconds;

enum class Kind { none, watch, sleep };

struct Case {
    const char* what;
    const char* param;
    int longest;     // the longest message the reader expects
    int timeoutMs;   // the read's time-out for its first byte
    int endByUs;     // the read's end, from the start (0: none)
    int lastLength;  // the last message delivered, ending at the start (0: none yet)
    int have;        // bytes of the next message there at the start (0: none)
    Kind kind;
    long long untilUs;  // the gathering's end, from the start
};

// At 9600 8N1 a character takes 1042 µs, at 115200 87 µs (rounded up); the default gap is
// 25 ms, so half of it is 12 500 µs.
const Case kCases[] = {
    {"the gap alone ends messages", "115200,N,8,1", 12, 1000, 0, 12, 0, Kind::none, 0},
    {"a NUL end byte", "115200,N,8,1,end=00", 12, 1000, 0, 12, 0, Kind::none, 0},
    {"no message seen yet", "115200,N,8,1,end=0A", 12, 1000, 0, 0, 0, Kind::none, 0},
    // Back to back: the last message's length, two characters and 1 ms of slack.
    {"back to back at 115200", "115200,N,8,1,end=0A", 12, 1000, 0, 12, 0, Kind::watch,
     14 * 87 + 1000},
    {"back to back at 9600, half the gap", "9600,N,8,1,gap=30,end=0A", 12, 1000, 0, 12, 0,
     Kind::watch, 15000},
    {"a line that cannot end within half the gap", "9600,N,8,1,end=0A", 12, 1000, 0, 12, 0,
     Kind::none, 0},
    {"no gap with start and end", "9600,N,8,1,start=02,end=03", 12, 1000, 0, 12, 0, Kind::watch,
     14 * 1042 + 1000},
    {"never past the read's end", "9600,N,8,1,len=12", 12, 1000, 5000, 0, 1, Kind::sleep, 5000},
    // A line that began after a pause is read byte by byte.
    {"in a line", "9600,N,8,1,end=0A", 12, 1000, 0, 12, 2, Kind::none, 0},
    {"lines too long for the driver", "115200,N,8,1,end=0A", 2000, 1000, 0, 2000, 0, Kind::none, 0},
    // A count: asleep until half a character before the last byte is due.
    {"a record", "9600,N,8,1,len=12", 12, 1000, 0, 0, 1, Kind::sleep, 11 * 1042 - 521},
    {"a record with an end byte", "9600,N,8,1,len=12,end=0D", 12, 1000, 0, 0, 1, Kind::watch,
     11 * 1042 - 521},
    {"a long record: half the gap", "9600,N,8,1,len=40", 40, 1000, 0, 0, 1, Kind::sleep, 12500},
    {"too near its end", "115200,N,8,1,len=12", 12, 1000, 0, 0, 11, Kind::none, 0},
};

TEST(GatherPlan, GathersOnlyWhatItCanTellApartAndNeverPastItsBounds) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        kutility::SerialSettings settings;
        ASSERT_TRUE(kutility::parseSerialSettings(c.param, settings)) << c.param;
        MessageCutter cutter;
        cutter.reset(settings);
        cutter.setLongestMessage(c.longest);
        GatherPlan plan;
        plan.reset(settings);

        const Clock::time_point start = Clock::now();
        if (c.lastLength > 0) {
            plan.delivered(static_cast<std::size_t>(c.lastLength), start);
        }
        const Clock::time_point endBy =
            c.endByUs > 0 ? start + microseconds(c.endByUs) : Clock::time_point::max();
        ASSERT_EQ(cutter.begin(start, c.timeoutMs, endBy), MessageCutter::Step::wait);
        if (c.have > 0) {
            const std::string bytes(static_cast<std::size_t>(c.have), '1');
            std::memcpy(cutter.space(), bytes.data(), bytes.size());
            ASSERT_EQ(cutter.arrived(bytes.size(), start), MessageCutter::Step::wait);
        }

        const Gathering got = plan.next(cutter, start);
        const bool watches = got.watchUntil > start;
        const bool sleeps = got.sleepUntil > start;
        EXPECT_EQ(watches, c.kind == Kind::watch);
        EXPECT_EQ(sleeps, c.kind == Kind::sleep);
        if (c.kind != Kind::none) {
            const Clock::time_point until = watches ? got.watchUntil : got.sleepUntil;
            EXPECT_EQ(std::chrono::duration_cast<microseconds>(until - start).count(), c.untilUs);
            EXPECT_LE(until, cutter.deadline());
        }
    }
}

}  // namespace
