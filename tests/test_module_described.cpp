// The module as a host loads it, configured with the described keys alone, reading from a UDP
// reader on 127.0.0.1: the worked examples and the edge cases of a card read, each with what
// every call answers and what it leaves in the caller's list. A datagram that a call does not
// read is left for the next call, which shows how many reads each call made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loaded_reader.h"
#include "temp_folder.h"
#include "udp_peer.h"

namespace {

using testing_support::LoadedReader;
using testing_support::TempFolder;
using testing_support::UdpPeer;

const std::vector<std::string> kUntouched{"left", "by", "caller"};

struct Case {
    const char* name;
    std::string keys;                    // the reader's section beyond type, port and timeouts
    std::vector<std::string> datagrams;  // what the reader sends, one datagram per read
    std::vector<std::string> uids;       // what each call answers, in turn
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (const int value : values) {
        text.push_back(static_cast<char>(value));
    }
    return text;
}

std::vector<std::string> delivered(const std::string& uid) {
    std::vector<std::string> list(10);
    list[4] = uid;
    return list;
}

class DescribedReads : public ::testing::TestWithParam<Case> {};

TEST_P(DescribedReads, AnswerAsDescribed) {
    const Case& c = GetParam();
    TempFolder folder;
    const std::uint16_t port = testing_support::freeUdpPort();
    // A further read that brings nothing waits the whole time-out.
    folder.write("config/static.ini",
                 "[comid]\ntype=udp\nport=" + std::to_string(port) + "\ntimeouts=300\n" + c.keys);
    LoadedReader reader(folder.path());
    ASSERT_TRUE(reader.initialize());
    UdpPeer device;
    for (const std::string& datagram : c.datagrams) {
        device.sendTo("127.0.0.1", port, datagram);
    }
    for (std::size_t call = 0; call < c.uids.size(); ++call) {
        std::vector<std::string> list = kUntouched;
        EXPECT_EQ(reader.read(list), c.uids[call]) << "call " << call + 1;
        EXPECT_EQ(list, c.uids[call].empty() ? kUntouched : delivered(c.uids[call]))
            << "call " << call + 1;
    }
    reader.terminate();
}

const std::string kRecord = bytes({0x02, 0x00, 0x08, 0x12, 0x34, 0x56, 0x78, 0x03});
const std::string kBinary = "max-length=8\nmin-length=8\nnumber-serials=3|4|5|6\n";
const std::string kEffectiveRange = "fix-length=12\neffstr-begin=1\neffstr-end=11\n";

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, DescribedReads,
    ::testing::Values(
        Case{"BinaryPlain", kBinary + "is-bcd=0\n", {kRecord}, {"0305419896"}},
        Case{"BinaryBcd", kBinary + "is-bcd=1\n", {kRecord}, {"0012345678"}},
        Case{"TextEffectiveRange",
             kEffectiveRange + "pos-values=0:2|11:3\n",
             {bytes({0x02, 0x30, 0x30, 0x31, 0x32, 0x33}),
              bytes({0x34, 0x35, 0x36, 0x37, 0x38, 0x03})},
             {"0012345678"}},
        Case{"TextLineEnd", "end-by-enter=1\n", {" 9876", "5432\r\n"}, {"0098765432"}}),
    [](const ::testing::TestParamInfo<Case>& tested) { return std::string(tested.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Binary, DescribedReads,
    ::testing::Values(
        Case{"MaxLengthTakesEightRefusesNine",
             "max-length=8\nnumber-serials=0\n",
             {"12345678", "123456789"},
             {"0000000049", ""}},
        Case{"TextSettingsAreNotConsulted",
             "max-length=8\nnumber-serials=0\neffstr-begin=1\neffstr-end=3\nend-by-enter=1\n",
             {"12", "34"},
             {"0000000049", "0000000051"}},
        Case{"MinLength",
             "max-length=8\nmin-length=6\nnumber-serials=0\n",
             {"12345", "123456"},
             {"", "0000000049"}},
        Case{"NoPositionsGiveTenZeros", "max-length=8\n", {"abc"}, {"0000000000"}},
        Case{"PlainKeepsTheLastFourBytes",
             "max-length=8\nnumber-serials=0|1|2|3|4\n",
             {bytes({1, 2, 3, 4, 5})},
             {"0033752069"}},
        Case{"BcdCountsNibblesOverNine",
             "max-length=8\nnumber-serials=0\nis-bcd=1\n",
             {bytes({0xA5})},
             {"0000000105"}},
        Case{"BcdWrapsModulo2To32",
             "max-length=8\nnumber-serials=0|1|2|3|4|5\nis-bcd=1\n",
             {bytes({0x99, 0x99, 0x99, 0x99, 0x99, 0x99})},
             {"3567587327"}}),
    [](const ::testing::TestParamInfo<Case>& tested) { return std::string(tested.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Text, DescribedReads,
    ::testing::Values(
        Case{"ZeroGivesNothing", "", {"0000000000", "42"}, {"", "0000000042"}},
        Case{"ATokenIsPassedOn", "", {"04A3F2C1\r\n", "4294967295"}, {"04A3F2C1", "4294967295"}},
        Case{"MaxLengthBoundsAFixLengthText",
             "max-length=8\nfix-length=4\n",
             {"123456789", "1234"},
             {"", "0000001234"}},
        Case{"AZeroByteEndsTheText",
             "",
             {std::string("12\0"
                          "34",
                          5)},
             {"0000000012"}}),
    [](const ::testing::TestParamInfo<Case>& tested) { return std::string(tested.param.name); });

INSTANTIATE_TEST_SUITE_P(
    EffectiveRange, DescribedReads,
    ::testing::Values(
        Case{"CompleteAtOnceMakesNoFurtherRead",
             "effstr-end=5\n",
             {"12345", "678"},
             {"0000012345", "0000000678"}},
        Case{"AtMostThreeFurtherReads",
             "effstr-begin=1\nfix-length=5\n",
             {"12", "34", "56", "78", "90"},
             {"0002345678", ""}},
        Case{"AFurtherReadThatBringsNothingGivesNothing",
             kEffectiveRange,
             {"\x02"
              "00123"},
             {""}},
        Case{"Value255NeverMatches0xFF",
             "effstr-begin=1\npos-values=0:255\n",
             {"\xff"
              "1234"},
             {""}},
        Case{"MinusOneMatches0xFF",
             "effstr-begin=1\npos-values=0:-1\n",
             {"\xff"
              "1234"},
             {"0000001234"}},
        Case{"APositionPastTheTextFails", "effstr-begin=1\npos-values=5:0x31\n", {"01234"}, {""}},
        Case{"EndZeroTakesTheRest", "effstr-begin=3\n", {"xyz12345"}, {"0000012345"}},
        Case{"EqualEndsGiveNothing", "effstr-begin=3\neffstr-end=3\n", {"xyz12345"}, {""}},
        Case{"ABeginPastTheTextGivesNothing",
             "effstr-begin=8\neffstr-end=10\n",
             {"xyz12345"},
             {""}}),
    [](const ::testing::TestParamInfo<Case>& tested) { return std::string(tested.param.name); });

INSTANTIATE_TEST_SUITE_P(
    LineEnd, DescribedReads,
    ::testing::Values(
        Case{"ALineEndAtOnceMakesNoFurtherRead",
             "end-by-enter=1\n",
             {"9876\r", "42\n"},
             {"0000009876", "0000000042"}},
        Case{"AFurtherReadThatBringsNothingGivesNothing", "end-by-enter=1\n", {"98765"}, {""}},
        // Nothing behind the zero byte can end the line: the next card is left for the next
        // call.
        Case{"AZeroByteLeavesTheNextCard",
             "end-by-enter=1\n",
             {std::string("123\0", 4), "42\r\n"},
             {"", "0000000042"}}),
    [](const ::testing::TestParamInfo<Case>& tested) { return std::string(tested.param.name); });

TEST(DescribedReader, AUdpReaderIsNeverSentTheReadCommand) {
    TempFolder folder;
    UdpPeer device;
    const std::uint16_t port = testing_support::freeUdpPort();
    folder.write("config/static.ini", "[comid]\ntype=udp\nport=" + std::to_string(port) +
                                          "\nparam=" + device.target() +
                                          "\nreadcmd=02 52 03\ntimeouts=300\n");
    LoadedReader reader(folder.path());
    ASSERT_TRUE(reader.initialize());
    device.sendTo("127.0.0.1", port, "1234");
    std::vector<std::string> list(25, "old");
    EXPECT_EQ(reader.read(list), "0000001234");
    EXPECT_EQ(list, delivered("0000001234")) << "a list of any length becomes ten entries";
    EXPECT_EQ(device.receive(300), "") << "the reader received a command";
    reader.terminate();
}

}  // namespace
