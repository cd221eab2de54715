// What a receiver at other line settings takes from a line: the garbage a reader at the wrong
// speed or framing gets, worked out bit by bit.
#include <gtest/gtest.h>

#include <string>

#include "textutil.h"
#include "uart_line.h"

namespace {

using comid::receivedThrough;
using comid::ReceiverFlags;
using kutility::SerialSettings;

SerialSettings line(const std::string& text) {
    SerialSettings settings;
    EXPECT_TRUE(kutility::parseSerialSettings(text, settings)) << text;
    return settings;
}

std::string hex(const std::string& bytes) {
    return textutil::hexDump(bytes);
}

struct LineCase {
    const char* name;
    const char* sender;
    const char* receiver;
    ReceiverFlags flags;
    std::string sent;
    std::string taken;  // as a hex dump
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << c.name;
}

class UartLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(UartLine, TakesWhatTheBitsSay) {
    const LineCase& c = GetParam();
    EXPECT_EQ(hex(receivedThrough(c.sent, line(c.sender), line(c.receiver), c.flags)), c.taken);
}

const ReceiverFlags kRaw{};                               // failed characters passed on
const ReceiverFlags kChecked{true, false, false, false};  // INPCK: a failed one reads as 00
const ReceiverFlags kDropped{true, true, false, false};   // INPCK and IGNPAR: dropped
const ReceiverFlags kMarked{true, false, true, false};    // INPCK and PARMRK: FF 00 c

INSTANTIATE_TEST_SUITE_P(
    Cases, UartLine,
    ::testing::Values(
        LineCase{"same settings: every byte as sent", "9600,N,8,1", "9600,N,8,1", kRaw,
                 "\x02"
                 "0012345678\r\n\xFF",
                 "02 30 30 31 32 33 34 35 36 37 38 0D 0A FF"},
        // The parity bit is the eighth data bit of an 8N1 receiver: set where "1" has an odd
        // number of ones in its seven bits, so even parity sets it.
        LineCase{"7E1 heard as 8N1: the parity bit on top", "9600,E,7,1", "9600,N,8,1", kRaw,
                 "0123", "30 B1 B2 33"},
        // The receiver's parity bit is the sender's eighth data bit, 0 in ASCII: characters
        // with an odd number of ones fail the even parity check.
        LineCase{"8N1 heard as 7E1 with the check: odd ones fail", "9600,N,8,1", "9600,E,7,1",
                 kChecked, "0123", "30 00 00 33"},
        LineCase{"one stop bit is enough for a receiver of two", "9600,N,8,1", "9600,N,8,2", kRaw,
                 "AB", "41 42"},
        // At eight times the speed the receiver has sampled a whole character inside the
        // sender's start bit: a line held low, a break, read as 00.
        // At twelve times the speed the receiver has sampled a whole character inside the
        // sender's start bit: a line held low, a break, read as 00.
        LineCase{"twelve times too fast: a break", "9600,N,8,1", "115200,N,8,1", kRaw,
                 std::string(1, '\0'), "00"},
        // The low half of F0 lasts five of the receiver's bits: start, four zeros, and a
        // fifth where its stop bit should be.
        LineCase{"twice too fast: a low half is a break", "9600,N,8,1", "19200,N,8,1", kRaw, "\xF0",
                 "00"},
        // A 00 is low for four and a half of the receiver's bits: three data bits low, the
        // rest high.
        LineCase{"twice too slow: a long low start", "19200,N,8,1", "9600,N,8,1", kRaw,
                 std::string(1, '\0'), "F8"},
        // Each bit of 55 lasts half the receiver's: every start it sees is high again in its
        // middle.
        LineCase{"twice too slow: nothing but false starts", "19200,N,8,1", "9600,N,8,1", kRaw,
                 "\x55\x55", ""},
        LineCase{"a failed character dropped with IGNPAR", "9600,N,8,1", "9600,E,7,1", kDropped,
                 "01", "30"},
        LineCase{"a failed character marked with PARMRK", "9600,N,8,1", "9600,E,7,1", kMarked, "1",
                 "FF 00 31"}),
    [](const ::testing::TestParamInfo<LineCase>& param) { return std::to_string(param.index); });

// The speeds an installer tries: at every wrong one a line of digits arrives changed, so a
// wrong speed can never be taken for the right one.
TEST(UartLineSpeeds, NoWrongSpeedPassesALineUnchanged) {
    const std::string sent = "0012345678\r\n";
    for (const char* reader : {"9600", "19200", "38400", "57600", "115200"}) {
        for (const char* device : {"9600", "19200", "38400", "57600", "115200"}) {
            const std::string taken = receivedThrough(sent, line(device), line(reader), kRaw);
            if (std::string(reader) == device) {
                EXPECT_EQ(taken, sent);
            } else {
                EXPECT_NE(taken, sent) << "device " << device << ", reader " << reader;
            }
        }
    }
}

}  // namespace
