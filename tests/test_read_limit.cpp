// The longest message a configuration lets through, which sets how long a card read may last,
// and the card read's deadline across its further reads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "card_read.h"
#include "com_communicator.h"
#include "read_limit.h"
#include "reader_settings.h"
#include "scripted_transport.h"

namespace {

using comid::ReaderSettings;

struct LongestCase {
    const char* what;
    ReaderSettings settings;
    const char* param;  // the serial line's, for len=
    int bytes;
    const char* why;
};

void PrintTo(const LongestCase& c, std::ostream* out) {
    *out << c.what;
}

ReaderSettings with(void (*set)(ReaderSettings&)) {
    ReaderSettings s;
    set(s);
    return s;
}

class LongestMessage : public ::testing::TestWithParam<LongestCase> {};

TEST_P(LongestMessage, FollowsTheSettingsThatLimitAMessage) {
    const LongestCase& c = GetParam();
    kutility::SerialSettings line;
    ASSERT_TRUE(kutility::parseSerialSettings(c.param, line));
    const comid::LongestMessage longest = comid::longestMessage(c.settings.rules(), &line);
    EXPECT_EQ(longest.bytes, c.bytes);
    EXPECT_EQ(longest.why, c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LongestMessage,
    ::testing::Values(
        LongestCase{"nothing set", ReaderSettings{}, "", 2048, "the 2048-byte buffer"},
        LongestCase{"binary", with([](ReaderSettings& s) { s.maxLength = 8; }), "", 8,
                    "max-length 8"},
        LongestCase{"binary, max-length beyond the buffer",
                    with([](ReaderSettings& s) { s.maxLength = 5000; }), "", 2048,
                    "the 2048-byte buffer"},
        LongestCase{"binary, len= shorter", with([](ReaderSettings& s) { s.maxLength = 16; }),
                    "len=8", 8, "len=8"},
        LongestCase{"effective range, fix-length", with([](ReaderSettings& s) {
                        s.fixLength = 12;
                        s.effBegin = 1;
                        s.effEnd = 11;
                    }),
                    "", 12, "fix-length 12"},
        LongestCase{"effective range, fix-length below its start", with([](ReaderSettings& s) {
                        s.fixLength = 4;
                        s.effBegin = 9;
                    }),
                    "", 12, "fix-length 4"},
        LongestCase{"effective range, no length", with([](ReaderSettings& s) { s.effBegin = 1; }),
                    "", 2048, "the 2048-byte buffer"},
        LongestCase{"effective range, a number length and checks behind it",
                    with([](ReaderSettings& s) {
                        s.effBegin = 3;
                        s.effEnd = 11;
                        s.posValues = {{0, 2}, {13, 3}};
                        s.frame.numberLength = 8;
                        s.frame.check = comid::FrameCheck::xorBytes;
                        s.frame.checkAt = 11;
                        s.frame.checkHex = true;
                    }),
                    "", 16, "number-length 8 and two characters more"},
        LongestCase{"effective range to the end, a longest number", with([](ReaderSettings& s) {
                        s.effBegin = 2;
                        s.frame.numberMaxLength = 6;
                    }),
                    "", 10, "number-max-length 6 and two characters more"},
        LongestCase{"line end, a number length", with([](ReaderSettings& s) {
                        s.endByEnter = 1;
                        s.frame.numberLength = 10;
                    }),
                    "", 12, "number-length 10 and two characters more"},
        LongestCase{"line end, len= does not limit the further reads",
                    with([](ReaderSettings& s) { s.endByEnter = 1; }), "len=4", 2048,
                    "the 2048-byte buffer"},
        LongestCase{"first read alone, max-length below the number rule",
                    with([](ReaderSettings& s) {
                        s.maxLength = 9;
                        s.fixLength = 1;
                        s.frame.numberLength = 10;
                    }),
                    "", 9, "max-length 9"},
        LongestCase{"first read alone, len=", ReaderSettings{}, "len=10", 10, "len=10"}));

// Each read of a card waits at most its time-out, and never past the card read's limit: over
// a transport that brings whole messages, the time-out and one more.
TEST(CardDeadline, GivesEachReadTheTimeOutWithinTheLimit) {
    ReaderSettings settings;
    testing_support::ScriptedTransport comm({"1", "2"});
    const comid::ReadLimit limit = comid::cardReadLimit(settings.rules(), comm, 250);
    EXPECT_EQ(limit.firstByte, std::chrono::milliseconds(250));
    EXPECT_EQ(limit.message, std::chrono::milliseconds(250));
    const comid::CardDeadline deadline(settings.rules(), comm, 250);
    MsgBuffer buffer;
    EXPECT_EQ(deadline.read(comm, buffer, 250), 1);
    EXPECT_EQ(deadline.read(comm, buffer, 250), 1);
    EXPECT_EQ(comm.timeouts, (std::vector<int>{250, 250}));

    // Past the limit a read waits for nothing: it takes only what is there already.
    const comid::CardDeadline over(settings.rules(), comm, 0);
    EXPECT_EQ(over.read(comm, buffer, 250), 0);
    EXPECT_EQ(comm.timeouts, (std::vector<int>{250, 250, 0}));
}

// A time-out of 0 waits for nothing, and still takes what has arrived, further reads included.
TEST(CardDeadline, ATimeOutOfZeroStillTakesWhatHasArrived) {
    ReaderSettings settings;
    settings.timeout = 0;
    testing_support::ScriptedTransport once({"42"});
    std::vector<std::string> list;
    EXPECT_EQ(comid::readCard({&once, false, settings.readCmd, 0}, settings.rules(), list),
              "0000000042");
    settings.endByEnter = 1;
    testing_support::ScriptedTransport pieces({"12", "34\r\n"});
    EXPECT_EQ(comid::readCard({&pieces, false, settings.readCmd, 0}, settings.rules(), list),
              "0000001234");
}

}  // namespace
