// The frame checks and number rules: real reader formats give the number printed on the card,
// and a damaged frame gives no card, with the reason reported to the transport observer.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "card_read.h"
#include "frame_rules.h"
#include "host_recorder.h"
#include "profile.h"
#include "program_folder.h"
#include "reader_settings.h"
#include "scripted_transport.h"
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

// The example configuration beside the test program, as shipped.
std::string exampleConfiguration() {
    std::ifstream in(kutility::programFolder() + "/config/static.ini", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test reads in a base folder holding the example configuration: its real reader
// formats (em-hex: STX, ten hex characters of version and tag, two of check, ETX; em-hex-crlf
// with CR LF before the ETX; binary-poll: AA, 08, four number bytes, their XOR with the two
// before, 55), and is-bcd 0 in [comid], 1 in [bcd].
class FrameRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder.write("config/static.ini", exampleConfiguration());
        kutility::setBaseFolder(m_folder.path());
    }
    void TearDown() override { kutility::setBaseFolder("."); }

    // The example's section `name` as the reader loads it.
    ReaderSettings example(const std::string& name) const {
        m_folder.write("config/devices/hardware_COMID.ini", "[common]\nsection=" + name + "\n");
        return comid::loadReaderSettings(".\\config\\devices\\hardware_COMID.ini");
    }

    TempFolder m_folder;
};

struct Case {
    const char* name;
    const char* section;      // the example section the settings come from; nullptr: `settings`
    ReaderSettings settings;  // settings of the test's own
    std::vector<std::string> chunks;
    std::string uid;  // empty: no card
};

std::string caseName(const ::testing::TestParamInfo<Case>& tested) {
    return tested.param.name;
}

class Formats : public FrameRulesTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Formats, GiveThePrintedNumberOrNoCard) {
    const Case& c = GetParam();
    EXPECT_EQ(readUID(c.section != nullptr ? example(c.section) : c.settings, c.chunks), c.uid);
}

std::string flipped(std::string frame, std::size_t at, char to) {
    frame[at] = to;
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Cards, Formats,
    ::testing::Values(Case{"em_hex", "em-hex", {}, {kEmHex}, "0009884641"},
                      Case{"em_hex_lower_case",
                           "em-hex",
                           {},
                           {"\x02"
                            "0a0096d3e1"
                            "ae"
                            "\x03"},
                           "0009884641"},
                      Case{"em_hex_crlf", "em-hex-crlf", {}, {kEmHexCrLf}, "0009884641"},
                      // A tag without A-F is still hex: 00123456 is card 1193046, never 123456.
                      Case{"em_hex_digits_only",
                           "em-hex",
                           {},
                           {"\x02"
                            "0000123456"
                            "70"
                            "\x03"},
                           "0001193046"},
                      Case{"binary_poll", "binary-poll", {}, {kPoll}, "0009884641"}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Damage, Formats,
    ::testing::Values(
        Case{"em_hex_tag_character", "em-hex", {}, {flipped(kEmHex, 7, '4')}, ""},
        Case{"em_hex_version_character", "em-hex", {}, {flipped(kEmHex, 1, '1')}, ""},
        Case{"em_hex_check_character", "em-hex", {}, {flipped(kEmHex, 12, 'F')}, ""},
        Case{"em_hex_not_hex", "em-hex", {}, {flipped(kEmHex, 5, 'G')}, ""},
        Case{"em_hex_cut_short", "em-hex", {}, {kEmHex.substr(0, 10)}, ""},
        Case{"em_hex_stray_byte_before", "em-hex", {}, {"\x55" + kEmHex}, ""},
        Case{"binary_poll_number_byte", "binary-poll", {}, {flipped(kPoll, 4, '\xD2')}, ""},
        Case{"binary_poll_check_byte", "binary-poll", {}, {flipped(kPoll, 6, '\x07')}, ""},
        Case{"binary_poll_header", "binary-poll", {}, {flipped(kPoll, 0, '\xAB')}, ""},
        Case{"binary_poll_trailer", "binary-poll", {}, {flipped(kPoll, 7, '\x54')}, ""},
        Case{"binary_poll_shifted_by_a_stray_byte",
             "binary-poll",
             {},
             {std::string(1, '\0') + kPoll.substr(0, 7)},
             ""},
        Case{"binary_poll_cut_short", "binary-poll", {}, {kPoll.substr(0, 6)}, ""}),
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
        Case{"exact_length_kept",
             nullptr,
             withFrame({}, lengths(10, 0)),
             {"0012345678\r\n"},
             "0012345678"},
        Case{"exact_length_nine_digits",
             nullptr,
             withFrame({}, lengths(10, 0)),
             {"012345678\r\n"},
             ""},
        Case{"exact_length_eleven_digits",
             nullptr,
             withFrame({}, lengths(10, 0)),
             {"00123456789"},
             ""},
        Case{"longest_length_passes_a_token",
             nullptr,
             withFrame({}, lengths(0, 12)),
             {"04A3F2C1"},
             "04A3F2C1"},
        Case{"decimal_number_refuses_a_token",
             nullptr,
             withFrame({},
                       [] {
                           FrameRules f = lengths(10, 0);
                           f.decimalNumber = true;
                           return f;
                       }()),
             {"a#4G9x0q=Z"},
             ""},
        Case{"decimal_number_keeps_digits",
             nullptr,
             withFrame({},
                       [] {
                           FrameRules f;
                           f.decimalNumber = true;
                           return f;
                       }()),
             {"0012345678"},
             "0012345678"},
        Case{"longest_length_stops_glued_noise",
             nullptr,
             withFrame({}, lengths(0, 12)),
             {"0012345678" + std::string(779, 'x')},
             ""},
        // Without strict-bcd a nibble above 9 counts with its value.
        Case{"bcd_nibbles_count_by_default",
             nullptr,
             bcdRecord(false),
             {hexBytes("FF FF FF FF")},
             "0166666665"},
        Case{"strict_bcd_refuses_them", nullptr, bcdRecord(true), {hexBytes("12 3A 56 78")}, ""},
        Case{"strict_bcd_keeps_digits",
             nullptr,
             bcdRecord(true),
             {hexBytes("12 34 56 78")},
             "0012345678"},
        Case{"hex_more_than_eight_digits_takes_the_last_eight",
             nullptr,
             withFrame({},
                       [] {
                           FrameRules f;
                           f.hexNumber = true;
                           return f;
                       }()),
             {"FF0096D3E1"},
             "0009884641"}),
    caseName);

// Where the transport does not end the frame (no end= in param), fix-length has the reader
// complete it from the pieces it arrives in.
TEST_F(FrameRulesTest, WithFixLengthAFrameInPiecesIsCompleted) {
    ReaderSettings s = example("em-hex");
    s.fixLength = 14;
    EXPECT_EQ(readUID(s, {kEmHex.substr(0, 5), kEmHex.substr(5)}), "0009884641");
}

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
    EXPECT_EQ(readUID(example("binary-poll"), {flipped(kPoll, 4, '\xD2')}), "");
    EXPECT_EQ(readUID(example("em-hex"), {flipped(kEmHex, 12, 'F')}), "");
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

TEST_F(FrameRulesTest, UnusableRulesAreNamed) {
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
    EXPECT_EQ(comid::frameRulesProblem(example("em-hex").frame, "XOR"), "");
    EXPECT_EQ(comid::frameRulesProblem(FrameRules{}, "none"), "");
}

}  // namespace
