// Decoding rules of a card read, run by the reader core against a scripted transport.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "card_read.h"
#include "profile.h"
#include "reader_settings.h"
#include "scripted_transport.h"
#include "temp_folder.h"

namespace {

using comid::ReaderSettings;
using testing_support::Chunk;
using testing_support::hexBytes;
using testing_support::ScriptedTransport;
using testing_support::silence;
using testing_support::TempFolder;

const std::vector<std::string> kUntouched{"left", "by", "caller"};

// One card read as the reader makes it, over `comm`.
std::string readUID(const ReaderSettings& s, ICommunicator* comm, std::vector<std::string>& list) {
    return comid::readCard({comm, s.serial(), s.readCmd, s.timeout}, s.rules(), list);
}

std::vector<std::string> deliveredList(const std::string& uid) {
    std::vector<std::string> list(10);
    list[4] = uid;
    return list;
}

// Each test gets a base folder of its own, so "is-bcd" comes from a file it controls.
class Decoding : public ::testing::Test {
protected:
    void SetUp() override {
        kutility::setBaseFolder(m_folder.path());
        setBcd(false);
    }
    void TearDown() override { kutility::setBaseFolder("."); }

    void setBcd(bool bcd) const {
        m_folder.write("config/static.ini", std::string("[comid]\nis-bcd=") + (bcd ? "1" : "0"));
    }

    TempFolder m_folder;
};

struct Case {
    const char* name;
    ReaderSettings settings;
    bool bcd;
    std::vector<Chunk> chunks;
    std::string uid;  // empty: no UID, the caller's list stays as it was
    int reads;        // reads the call makes
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class DecodingTable : public Decoding, public ::testing::WithParamInterface<Case> {};

TEST_P(DecodingTable, GivesTheExpectedUidAndList) {
    const Case& c = GetParam();
    setBcd(c.bcd);
    ScriptedTransport comm(c.chunks);
    std::vector<std::string> list = kUntouched;
    EXPECT_EQ(readUID(c.settings, &comm, list), c.uid);
    EXPECT_EQ(list, c.uid.empty() ? kUntouched : deliveredList(c.uid));
    EXPECT_EQ(comm.reads(), c.reads);
    for (const int timeout : comm.timeouts) {
        EXPECT_EQ(timeout, c.settings.timeout);
    }
}

ReaderSettings binary(int maxLength, int minLength, std::vector<int> serials) {
    ReaderSettings s;
    s.maxLength = maxLength;
    s.minLength = minLength;
    s.positions.accepted = std::move(serials);
    return s;
}

ReaderSettings effectiveRange(int begin, int end, int fixLength = 0,
                              std::map<int, int> posValues = {}) {
    ReaderSettings s;
    s.effBegin = begin;
    s.effEnd = end;
    s.fixLength = fixLength;
    s.posValues = std::move(posValues);
    return s;
}

ReaderSettings lineEnd() {
    ReaderSettings s;
    s.endByEnter = 1;
    return s;
}

const std::string kBinaryRecord = hexBytes("02 00 08 12 34 56 78 03");
const std::string kStxMessage =
    "\x02"
    "0012345678"
    "\x03";

INSTANTIATE_TEST_SUITE_P(
    Binary, DecodingTable,
    ::testing::Values(
        Case{"plain", binary(8, 8, {3, 4, 5, 6}), false, {kBinaryRecord}, "0305419896", 1},
        Case{"bcd", binary(8, 8, {3, 4, 5, 6}), true, {kBinaryRecord}, "0012345678", 1},
        Case{"plain_keeps_last_four_bytes", binary(8, 0, {0, 1, 2, 3, 4}), false,
             {hexBytes("01 02 03 04 05")}, "0033752069", 1},
        Case{"bcd_counts_nibbles_over_nine", binary(8, 0, {0}), true, {hexBytes("A5")},
             "0000000105", 1},
        Case{"bcd_wraps_modulo_2_32", binary(8, 0, {0, 1, 2, 3, 4, 5}), true,
             {hexBytes("99 99 99 99 99 99")}, "3567587327", 1},
        Case{"empty_position_list_gives_zeros", binary(8, 0, {}), false, {"abc"}, "0000000000",
             1},
        Case{"zero_value_gives_zeros", binary(8, 4, {0, 1, 2, 3}), false,
             {hexBytes("00 00 00 00")}, "0000000000", 1},
        Case{"all_ones_value", binary(8, 4, {0, 1, 2, 3}), false, {hexBytes("FF FF FF FF")},
             "4294967295", 1},
        Case{"record_at_max_length", binary(8, 0, {0}), false, {"12345678"}, "0000000049", 1},
        Case{"record_past_max_length", binary(8, 0, {0}), false, {"123456789"}, "", 1},
        Case{"record_at_min_length", binary(8, 6, {0}), false, {"123456"}, "0000000049", 1},
        Case{"record_below_min_length", binary(8, 6, {0}), false, {"12345"}, "", 1},
        Case{"nothing_arrived", binary(8, 0, {0}), false, {silence()}, "", 1},
        Case{"transport_failed", binary(8, 0, {0}), false, {Chunk("1", -1)}, "", 1},
        Case{"text_settings_not_consulted",
             [] {
                 ReaderSettings s = binary(8, 0, {0});
                 s.effBegin = 1;
                 s.effEnd = 3;
                 s.endByEnter = 1;
                 return s;
             }(),
             false, {"12"}, "0000000049", 1}));

INSTANTIATE_TEST_SUITE_P(
    Text, DecodingTable,
    ::testing::Values(
        Case{"first_read_only", {}, false, {" 12345678\r\n"}, "0012345678", 1},
        Case{"zero_value_gives_nothing", {}, false, {"0000000000"}, "", 1},
        Case{"reader_token_passed_on", {}, false, {"04A3F2C1\r\n"}, "04A3F2C1", 1},
        Case{"all_ones_passed_on_unchanged", {}, false, {"4294967295"}, "4294967295", 1},
        Case{"noise_dropped", {}, false, {"12 34"}, "", 1},
        Case{"blank_text_gives_nothing", {}, false, {" \r\n"}, "", 1},
        Case{"message_starting_with_zero_byte",
             {},
             false,
             {std::string("\0"
                          "1234",
                          5)},
             "",
             1},
        Case{"nothing_arrived", {}, false, {silence()}, "", 1},
        Case{"fix_length_forces_text_mode",
             [] {
                 ReaderSettings s = binary(12, 0, {0});
                 s.fixLength = 12;
                 s.effBegin = 1;
                 s.effEnd = 11;
                 return s;
             }(),
             false,
             {kStxMessage},
             "0012345678",
             1},
        Case{"length_limit_in_text_mode",
             [] {
                 ReaderSettings s;
                 s.maxLength = 8;
                 s.fixLength = 4;
                 return s;
             }(),
             false,
             {"123456789"},
             "",
             1},
        Case{"max_length_bounds_the_first_read_alone",
             [] {
                 ReaderSettings s = effectiveRange(1, 11, 12);
                 s.maxLength = 8;
                 return s;
             }(),
             false,
             {"\x02"
              "00123",
              "45678\x03"},
             "0012345678",
             2}));

INSTANTIATE_TEST_SUITE_P(
    EffectiveRange, DecodingTable,
    ::testing::Values(
        Case{"split_message",
             effectiveRange(1, 11, 12, {{0, 2}, {11, 3}}),
             false,
             {hexBytes("02 30 30 31 32 33"), hexBytes("34 35 36 37 38 03")},
             "0012345678",
             2},
        Case{"complete_at_once_makes_no_further_read",
             effectiveRange(0, 5),
             false,
             {"12345", "678"},
             "0000012345",
             1},
        Case{"at_most_three_further_reads",
             effectiveRange(1, 0, 5),
             false,
             {"12", "34", "56", "78", "90"},
             "0002345678",
             4},
        Case{"further_read_brings_nothing",
             effectiveRange(1, 11, 12),
             false,
             {"\x02"
              "00123",
              silence()},
             "",
             2},
        Case{"further_read_fails",
             effectiveRange(1, 11, 12),
             false,
             {"\x02"
              "00123",
              Chunk("45678\x03", -1)},
             "",
             2},
        Case{"position_check_fails",
             effectiveRange(1, 11, 12, {{0, 2}, {11, 4}}),
             false,
             {kStxMessage},
             "",
             1},
        Case{"value_255_never_matches",
             effectiveRange(1, 0, 0, {{0, 255}}),
             false,
             {"\xff"
              "1234"},
             "",
             1},
        Case{"value_minus_one_matches_0xff",
             effectiveRange(1, 0, 0, {{0, -1}}),
             false,
             {"\xff"
              "1234"},
             "0000001234",
             1},
        Case{"negative_position_fails",
             effectiveRange(1, 0, 0, {{-1, 0x31}}),
             false,
             {"01234"},
             "",
             1},
        Case{"position_past_text_fails",
             effectiveRange(1, 0, 0, {{5, 0x31}}),
             false,
             {"01234"},
             "",
             1},
        Case{"end_zero_takes_rest", effectiveRange(3, 0), false, {"xyz12345"}, "0000012345", 1},
        Case{"end_equal_begin_gives_nothing", effectiveRange(3, 3), false, {"xyz12345"}, "", 1},
        Case{"begin_at_text_end_gives_nothing", effectiveRange(8, 10), false, {"xyz12345"}, "", 1},
        Case{"end_past_text_is_cut", effectiveRange(3, 100), false, {"xyz12345"}, "0000012345", 1},
        Case{"negative_begin_is_never_complete",
             effectiveRange(-1, 4),
             false,
             {"1", "2", "3", "4"},
             "",
             4},
        Case{"zero_byte_hides_appended_bytes",
             effectiveRange(1, 0, 4),
             false,
             {std::string("12\0", 3), "34", "56", "78"},
             "0000000002",
             4},
        Case{"further_read_without_bytes_still_counts",
             effectiveRange(1, 0, 4),
             false,
             {"12", Chunk("", 1), "34"},
             "0000000234",
             3},
        Case{"growth_past_buffer_fails",
             effectiveRange(1, 0, 2048),
             false,
             {std::string(2000, '1'), std::string(100, '1')},
             "",
             2}));

INSTANTIATE_TEST_SUITE_P(
    LineEnd, DecodingTable,
    ::testing::Values(
        Case{"split_message", lineEnd(), false, {" 9876", "5432\r\n"}, "0098765432", 2},
        Case{"line_end_at_once_makes_no_further_read",
             lineEnd(),
             false,
             {"9876\r", "5"},
             "0000009876",
             1},
        Case{"many_pieces", lineEnd(), false, {"1", "2", "3", "4", "5", "\n"}, "0000012345", 6},
        Case{"further_read_brings_nothing", lineEnd(), false, {"98765", silence()}, "", 2},
        // Nothing behind the zero byte can end the line: the next card is left unread.
        Case{"zero_byte_hides_line_end",
             lineEnd(),
             false,
             {std::string("123\0", 4), "\r\n", silence()},
             "",
             1},
        Case{"zero_byte_in_a_further_read",
             lineEnd(),
             false,
             {"123",
              std::string("4\0"
                          "5",
                          3),
              "\r\n"},
             "",
             2},
        Case{"further_read_without_bytes_ends_the_line",
             lineEnd(),
             false,
             {"123", Chunk("", 1), "\r\n"},
             "",
             2},
        Case{"line_end_before_a_zero_byte",
             lineEnd(),
             false,
             {std::string("12\r\0", 4)},
             "0000000012",
             1},
        Case{"endless_stream_stops_at_buffer_size",
             lineEnd(),
             false,
             {std::string(1024, '7'), std::string(1024, '7'), "7\r\n"},
             "",
             3}));

TEST_F(Decoding, TextSplitAnywhereIntoAtMostFourPiecesGivesTheSameUid) {
    const std::string message = kStxMessage;
    const ReaderSettings settings = effectiveRange(1, 11, 12, {{0, 2}, {11, 3}});
    const std::size_t n = message.size();
    int splits = 0;
    // Cut points a < b < c, where b or c equal to n means fewer pieces.
    for (std::size_t a = 1; a <= n; ++a) {
        for (std::size_t b = a; b <= n; ++b) {
            for (std::size_t c = b; c <= n; ++c) {
                std::vector<Chunk> chunks{message.substr(0, a)};
                for (const auto& piece :
                     {message.substr(a, b - a), message.substr(b, c - b), message.substr(c)}) {
                    if (!piece.empty()) {
                        chunks.emplace_back(piece);
                    }
                }
                ScriptedTransport comm(chunks);
                std::vector<std::string> list;
                ASSERT_EQ(readUID(settings, &comm, list), "0012345678")
                    << "cut at " << a << ", " << b << ", " << c;
                ++splits;
            }
        }
    }
    EXPECT_GT(splits, 200);
}

TEST_F(Decoding, NoActiveTransportGivesNothing) {
    std::vector<std::string> list = kUntouched;
    EXPECT_EQ(readUID(binary(8, 0, {0}), nullptr, list), "");
    EXPECT_EQ(list, kUntouched);
}

TEST_F(Decoding, ReadCommandGoesToSerialDevicesOnly) {
    ReaderSettings settings;
    settings.readCmd = "02 52 03";
    std::vector<std::string> list;

    ScriptedTransport serial({"1234"});
    EXPECT_EQ(readUID(settings, &serial, list), "0000001234");
    EXPECT_EQ(serial.written, "<discard>\x02R\x03");

    // Any type but "com" is a UDP reader, which sends on its own.
    for (const char* type : {"udp", "COM"}) {
        settings.type = type;
        ScriptedTransport udp({"1234"});
        EXPECT_EQ(readUID(settings, &udp, list), "0000001234");
        EXPECT_EQ(udp.written, "") << type;
    }

    ScriptedTransport quiet({"1234"});
    EXPECT_EQ(readUID(ReaderSettings{}, &quiet, list), "0000001234");
    EXPECT_EQ(quiet.written, "");
}

TEST_F(Decoding, FailingReadCommandDoesNotPreventTheRead) {
    ReaderSettings settings;
    settings.readCmd = "02 52 03";
    ScriptedTransport comm({"1234"});
    comm.writeAnswer = -5;
    std::vector<std::string> list;
    EXPECT_EQ(readUID(settings, &comm, list), "0000001234");

    settings.readCmd = "not hex";
    ScriptedTransport second({"5678"});
    EXPECT_EQ(readUID(settings, &second, list), "0000005678");
    EXPECT_EQ(second.written, "");
}

TEST_F(Decoding, DeliveryReplacesAListOfAnyLength) {
    for (const std::size_t before : {0U, 1U, 10U, 25U}) {
        ScriptedTransport comm({"42"});
        std::vector<std::string> list(before, "old");
        EXPECT_EQ(readUID(ReaderSettings{}, &comm, list), "0000000042");
        EXPECT_EQ(list, deliveredList("0000000042"));
    }
}

TEST_F(Decoding, BcdFlagIsReadAtEveryBinaryCall) {
    const ReaderSettings settings = binary(8, 8, {3, 4, 5, 6});
    ScriptedTransport comm({kBinaryRecord, kBinaryRecord});
    std::vector<std::string> list;
    EXPECT_EQ(readUID(settings, &comm, list), "0305419896");
    setBcd(true);
    EXPECT_EQ(readUID(settings, &comm, list), "0012345678");
}

TEST_F(Decoding, TransportLengthOutsideTheBufferIsNeverTrusted) {
    // A transport that claims more than the data area holds must not make the decoder read past it.
    class Liar : public ScriptedTransport {
    public:
        int read(MsgBuffer& buffer, int) override {
            std::memset(buffer.data, '1', sizeof buffer.data);
            buffer.length = 1 << 20;
            return 1;
        }
    } liar;
    std::vector<std::string> list;
    EXPECT_EQ(readUID(ReaderSettings{}, &liar, list), std::string(2048, '1'));
}

}  // namespace
