// The frame checks and number rules: real reader formats give the number printed on the card,
// and a damaged frame gives no card, with the reason reported to the transport observer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_read.h"
#include "frame_rules.h"
#include "host_recorder.h"
#include "profile.h"
#include "reader_settings.h"
#include "scripted_communicator.h"
#include "temp_folder.h"

namespace {

using comid::FrameCheck;
using comid::FrameRules;
using comid::ReaderSettings;
using testing_support::hexBytes;
using testing_support::HostRecorder;
using testing_support::ScriptedTransport;
using testing_support::TempFolder;

std::string readUID(const ReaderSettings& s, const std::vector<std::string>& chunks) {
    ScriptedTransport comm({chunks.begin(), chunks.end()});
    std::vector<std::string> list;
    return comid::readCard({&comm, s.serial(), s.readCmd, s.timeout}, s.rules(), list);
}

// STX, ten hex characters (two version, eight tag), two hex characters of check, ETX; the
// 16-byte form has CR LF before the ETX.
ReaderSettings emHex(bool crlf) {
    ReaderSettings s;
    s.fixLength = crlf ? 16 : 14;
    s.effBegin = 3;
    s.effEnd = 11;
    s.posValues = crlf ? std::map<int, int>{{0, 2}, {13, 13}, {14, 10}, {15, 3}}
                       : std::map<int, int>{{0, 2}, {13, 3}};
    s.frame.hexNumber = true;
    s.frame.numberLength = 8;
    s.frame.check = FrameCheck::xorBytes;
    s.frame.checkHex = true;
    s.frame.checkFrom = 1;
    s.frame.checkAt = 11;
    return s;
}

// The answer of a polled binary reader: AA, 08, four number bytes, XOR of the six bytes before,
// 55.
ReaderSettings binaryPoll() {
    ReaderSettings s;
    s.maxLength = 8;
    s.minLength = 8;
    s.positions.accepted = {2, 3, 4, 5};
    s.frame.byteValues = {{0, 0xAA}, {1, 8}, {7, 0x55}};
    s.frame.check = FrameCheck::xorBytes;
    s.frame.checkFrom = 0;
    s.frame.checkAt = 6;
    return s;
}

const std::string kEmHex =
    "\x02"
    "0A0096D3E1"
    "AE"
    "\x03";
const std::string kEmHexCrLf =
    "\x02"
    "0A0096D3E1"
    "AE"
    "\r\n\x03";
const std::string kPoll = hexBytes("AA 08 00 96 D3 E1 06 55");

class FrameRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder.write("config/static.ini", "[comid]\nis-bcd=0\n[bcd]\nis-bcd=1\n");
        kutility::setBaseFolder(m_folder.path());
    }
    void TearDown() override { kutility::setBaseFolder("."); }
    TempFolder m_folder;
};

struct Case {
    const char* name;
    ReaderSettings settings;
    std::vector<std::string> chunks;
    std::string uid;  // empty: no card
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

class Formats : public FrameRulesTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Formats, GiveThePrintedNumberOrNoCard) {
    const Case& c = GetParam();
    EXPECT_EQ(readUID(c.settings, c.chunks), c.uid);
}

std::string flipped(std::string frame, std::size_t at, char to) {
    frame[at] = to;
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Cards, Formats,
    ::testing::Values(Case{"em_hex", emHex(false), {kEmHex}, "0009884641"},
                      Case{"em_hex_lower_case",
                           emHex(false),
                           {"\x02"
                            "0a0096d3e1"
                            "ae"
                            "\x03"},
                           "0009884641"},
                      Case{"em_hex_in_pieces",
                           emHex(false),
                           {kEmHex.substr(0, 5), kEmHex.substr(5)},
                           "0009884641"},
                      Case{"em_hex_crlf", emHex(true), {kEmHexCrLf}, "0009884641"},
                      // A tag without A-F is still hex: 00123456 is card 1193046, never 123456.
                      Case{"em_hex_digits_only",
                           emHex(false),
                           {"\x02"
                            "0000123456"
                            "70"
                            "\x03"},
                           "0001193046"},
                      Case{"binary_poll", binaryPoll(), {kPoll}, "0009884641"}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Damage, Formats,
    ::testing::Values(Case{"em_hex_tag_character", emHex(false), {flipped(kEmHex, 7, '4')}, ""},
                      Case{"em_hex_version_character", emHex(false), {flipped(kEmHex, 1, '1')}, ""},
                      Case{"em_hex_check_character", emHex(false), {flipped(kEmHex, 12, 'F')}, ""},
                      Case{"em_hex_not_hex", emHex(false), {flipped(kEmHex, 5, 'G')}, ""},
                      Case{"em_hex_cut_short", emHex(false), {kEmHex.substr(0, 10)}, ""},
                      Case{"em_hex_stray_byte_before", emHex(false), {"\x55" + kEmHex}, ""},
                      Case{
                          "binary_poll_number_byte", binaryPoll(), {flipped(kPoll, 4, '\xD2')}, ""},
                      Case{"binary_poll_check_byte", binaryPoll(), {flipped(kPoll, 6, '\x07')}, ""},
                      Case{"binary_poll_header", binaryPoll(), {flipped(kPoll, 0, '\xAB')}, ""},
                      Case{"binary_poll_trailer", binaryPoll(), {flipped(kPoll, 7, '\x54')}, ""},
                      Case{"binary_poll_shifted_by_a_stray_byte",
                           binaryPoll(),
                           {std::string(1, '\0') + kPoll.substr(0, 7)},
                           ""},
                      Case{"binary_poll_cut_short", binaryPoll(), {kPoll.substr(0, 6)}, ""}),
    caseName);

ReaderSettings withFrame(ReaderSettings s, const FrameRules& frame) {
    s.frame = frame;
    return s;
}

ReaderSettings bcdRecord(bool strict) {
    ReaderSettings s;
    s.section = "bcd";  // where the fixture's is-bcd=1 is
    s.maxLength = 4;
    s.positions.accepted = {0, 1, 2, 3};
    s.frame.strictBcd = strict;
    return s;
}

FrameRules lengths(int exact, int longest) {
    FrameRules frame;
    frame.numberLength = exact;
    frame.numberMaxLength = longest;
    return frame;
}

FrameRules check(FrameCheck kind, int from, int at) {
    FrameRules frame;
    frame.check = kind;
    frame.checkFrom = from;
    frame.checkAt = at;
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    NumberRules, Formats,
    ::testing::Values(
        Case{"exact_length_kept", withFrame({}, lengths(10, 0)), {"0012345678\r\n"}, "0012345678"},
        Case{"exact_length_nine_digits", withFrame({}, lengths(10, 0)), {"012345678\r\n"}, ""},
        Case{"exact_length_eleven_digits", withFrame({}, lengths(10, 0)), {"00123456789"}, ""},
        Case{"longest_length_passes_a_token",
             withFrame({}, lengths(0, 12)),
             {"04A3F2C1"},
             "04A3F2C1"},
        Case{"decimal_number_refuses_a_token",
             withFrame({},
                       [] {
                           FrameRules f = lengths(10, 0);
                           f.decimalNumber = true;
                           return f;
                       }()),
             {"a#4G9x0q=Z"},
             ""},
        Case{"decimal_number_keeps_digits",
             withFrame({},
                       [] {
                           FrameRules f;
                           f.decimalNumber = true;
                           return f;
                       }()),
             {"0012345678"},
             "0012345678"},
        Case{"longest_length_stops_glued_noise",
             withFrame({}, lengths(0, 12)),
             {"0012345678" + std::string(779, 'x')},
             ""},
        // Without strict-bcd a nibble above 9 counts with its value.
        Case{"bcd_nibbles_count_by_default",
             bcdRecord(false),
             {hexBytes("FF FF FF FF")},
             "0166666665"},
        Case{"strict_bcd_refuses_them", bcdRecord(true), {hexBytes("12 3A 56 78")}, ""},
        Case{"strict_bcd_keeps_digits", bcdRecord(true), {hexBytes("12 34 56 78")}, "0012345678"},
        Case{"hex_more_than_eight_digits_takes_the_last_eight",
             withFrame({},
                       [] {
                           FrameRules f;
                           f.hexNumber = true;
                           return f;
                       }()),
             {"FF0096D3E1"},
             "0009884641"}),
    caseName);

TEST_F(FrameRulesTest, SumAndLrcAcceptTheirFramesInBinaryRecords) {
    ReaderSettings s;
    s.maxLength = 5;
    s.positions.accepted = {0, 1, 2, 3};
    s.frame = check(FrameCheck::sum, 0, 4);
    EXPECT_EQ(readUID(s, {hexBytes("01 02 03 04 0A")}), "0016909060");
    EXPECT_EQ(readUID(s, {hexBytes("01 02 03 04 0B")}), "");
    s.frame = check(FrameCheck::lrc, 0, 4);
    EXPECT_EQ(readUID(s, {hexBytes("01 02 03 04 F6")}), "0016909060");
    EXPECT_EQ(readUID(s, {hexBytes("01 02 03 04 0A")}), "");
}

TEST_F(FrameRulesTest, TheObserverHearsWhyAFrameGaveNoCard) {
    HostRecorder recorder;
    EXPECT_EQ(readUID(binaryPoll(), {flipped(kPoll, 4, '\xD2')}), "");
    EXPECT_EQ(readUID(emHex(false), {flipped(kEmHex, 12, 'F')}), "");
    const std::vector<std::string> drops = recorder.matching("dropped");
    ASSERT_EQ(drops.size(), 2U);
    // The whole frame is what went undelivered.
    EXPECT_EQ(drops[0],
              "dropped no card: xor check failed: the frame gives 07, its check value is 06 (" +
                  std::to_string(kPoll.size()) + " bytes)");
    EXPECT_EQ(drops[1],
              "dropped no card: xor check failed: the frame gives AE, its check value is AF (" +
                  std::to_string(kEmHex.size()) + " bytes)");
}

TEST(FrameRulesProblems, UnusableRulesAreNamed) {
    struct Bad {
        const char* name;
        FrameRules rules;
        std::string checkName;
    };
    FrameRules oddHex = check(FrameCheck::xorBytes, 1, 10);
    oddHex.checkHex = true;
    FrameRules badByte;
    badByte.byteValues = {{0, 256}};
    FrameRules malformed;
    malformed.malformedByteValues = 1;
    FrameRules bothBases;
    bothBases.hexNumber = true;
    bothBases.decimalNumber = true;
    const FrameRules none;
    const std::vector<Bad> bad{
        {"unknown check", none, "crc16"},
        {"check at before from", check(FrameCheck::xorBytes, 5, 4), "xor"},
        {"negative from", check(FrameCheck::sum, -1, 4), "sum"},
        {"check past the message", check(FrameCheck::lrc, 0, 2048), "lrc"},
        {"odd hex count", oddHex, "xor"},
        {"byte value over 255", badByte, ""},
        {"malformed byte values", malformed, ""},
        {"negative length", lengths(-1, 0), ""},
        {"hex and decimal at once", bothBases, ""},
    };
    for (const Bad& b : bad) {
        EXPECT_NE(comid::frameRulesProblem(b.rules, b.checkName), "") << b.name;
    }
    EXPECT_EQ(comid::frameRulesProblem(emHex(false).frame, "XOR"), "");
    EXPECT_EQ(comid::frameRulesProblem(FrameRules{}, "none"), "");
}

}  // namespace
