// Damaged messages from `comid sim` (garbage, zero bytes, split, stalled, glued, oversized)
// read through the loaded module with the example configuration's section for each kind.
// Where the framing can tell, the reader gives the right card or none, never a wrong one.
// The sim answers each read command with the next numbered card, so a card that is not
// among those sent, or that comes twice or out of order, is told apart from the right one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "com_communicator.h"
#include "comid_process.h"
#include "loaded_reader.h"
#include "temp_folder.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing_support::ComidProcess;
using testing_support::LoadedReader;
using testing_support::TempFolder;

constexpr std::uint32_t kFirstCard = 12345601;  // 8 digits: every kind carries it
constexpr const char* kReadCommand = "02 52 03";

enum class Expect {
    everyCard,  // each read gives the card the sim answered it with
    rightOrNone,
    // The framing cannot tell a damaged message from a good one: a wrong card may come. Only
    // that every read ends in time, and nothing breaks, is checked.
    inherent,
};

struct FaultCase {
    const char* name;
    const char* kind;
    std::vector<std::string> fault;  // comid sim's options
    int timeoutMs;
    Expect expect;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

// The card a UID of ten digits names; 0 for anything else.
std::uint32_t cardOf(const std::string& uid) {
    if (uid.size() != 10 || uid.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::stoull(uid));
}

class DamagedMessages : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DamagedMessages, GiveTheRightCardOrNone) {
    const FaultCase& c = GetParam();
    std::vector<std::string> args{"sim",          "--pty",      "--format",
                                  c.kind,         "--sequence", std::to_string(kFirstCard),
                                  "--on-command", kReadCommand};
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    ComidProcess sim(args);
    const std::string pty = sim.line();
    ASSERT_EQ(pty.compare(0, 5, "/dev/"), 0) << pty << sim.errors();

    TempFolder folder;
    testing_support::writeExampleConfig(folder, c.kind, pty, c.timeoutMs,
                                        std::string("readcmd=") + kReadCommand + "\n");
    LoadedReader reader(folder.path());
    ASSERT_TRUE(reader.initialize());

    const bool glued = std::find(c.fault.begin(), c.fault.end(), "--glue") != c.fault.end();
    const std::uint32_t perCommand = glued ? 2 : 1;
    // At most the first read, three further reads and a stall, each bounded by the time-out.
    const milliseconds bound(6 * c.timeoutMs + 2000);
    const int reads = c.expect == Expect::everyCard ? 4 : 3;
    std::uint32_t last = 0;
    std::vector<std::string> got;
    for (int n = 1; n <= reads; ++n) {
        const auto start = steady_clock::now();
        const std::string uid = reader.read();
        EXPECT_LT(steady_clock::now() - start, bound) << "read " << n;
        got.push_back(uid.empty() ? "-" : uid);
        if (c.expect == Expect::inherent || (uid.empty() && c.expect == Expect::rightOrNone)) {
            continue;
        }
        const std::uint32_t card = cardOf(uid);
        const std::uint32_t sentSoFar = kFirstCard + static_cast<std::uint32_t>(n) * perCommand;
        EXPECT_TRUE(card >= kFirstCard && card < sentSoFar && card > last)
            << "read " << n << " gave " << (uid.empty() ? "nothing" : uid);
        if (c.expect == Expect::everyCard) {
            EXPECT_EQ(card, kFirstCard + static_cast<std::uint32_t>(n - 1) * perCommand);
        }
        last = card;
    }
    std::string all;
    for (const std::string& uid : got) {
        all += " " + uid;
    }
    RecordProperty("uids", all);
    reader.terminate();
}

const std::vector<FaultCase> kCases{
    // Line end: no start marker, so only faults inside one message are told apart.
    {"line_split3", "line", {"--split", "3:50"}, 2000, Expect::everyCard},
    {"line_split6", "line", {"--split", "6:50"}, 2000, Expect::everyCard},
    {"line_stall", "line", {"--stall", "100"}, 2000, Expect::everyCard},
    {"line_glue", "line", {"--glue"}, 2000, Expect::everyCard},
    {"line_zero", "line", {"--zero"}, 300, Expect::rightOrNone},
    {"line_oversize", "line", {"--oversize"}, 2000, Expect::rightOrNone},
    // Printable garbage before the digits is one token, passed on as the reader's own UID.
    {"line_garbage", "line", {"--garbage", "5"}, 300, Expect::inherent},
    // The tail of a message stalled past the time-out looks like a message of its own.
    {"line_longstall", "line", {"--stall", "600"}, 300, Expect::inherent},

    // STX ... ETX checked at both ends: every fault is caught.
    {"stx_split3", "stx", {"--split", "3:50"}, 2000, Expect::everyCard},
    {"stx_stall", "stx", {"--stall", "100"}, 2000, Expect::everyCard},
    {"stx_glue", "stx", {"--glue"}, 2000, Expect::everyCard},
    {"stx_split6", "stx", {"--split", "6:50"}, 300, Expect::rightOrNone},
    {"stx_zero", "stx", {"--zero"}, 300, Expect::rightOrNone},
    {"stx_garbage", "stx", {"--garbage", "5"}, 300, Expect::rightOrNone},
    {"stx_oversize", "stx", {"--oversize"}, 300, Expect::rightOrNone},
    {"stx_longstall", "stx", {"--stall", "600"}, 300, Expect::rightOrNone},

    // Ten digits and nothing else: only the length frames them.
    {"fixed_split3", "fixed", {"--split", "3:50"}, 2000, Expect::everyCard},
    {"fixed_stall", "fixed", {"--stall", "100"}, 2000, Expect::everyCard},
    {"fixed_glue", "fixed", {"--glue"}, 2000, Expect::everyCard},
    {"fixed_zero", "fixed", {"--zero"}, 300, Expect::rightOrNone},
    {"fixed_garbage", "fixed", {"--garbage", "5"}, 300, Expect::inherent},
    // Six pieces need five further reads; after three the text is taken as it is.
    {"fixed_split6", "fixed", {"--split", "6:50"}, 2000, Expect::inherent},

    // Binary records carry no check: any changed or shifted byte is a different number.
    {"binary_glue", "binary", {"--glue"}, 2000, Expect::everyCard},
    {"binary_garbage", "binary", {"--garbage", "5"}, 300, Expect::inherent},
    {"binary_zero", "binary", {"--zero"}, 300, Expect::inherent},
    {"binary_stall", "binary", {"--stall", "100"}, 300, Expect::inherent},
    {"binary_oversize", "binary", {"--oversize"}, 300, Expect::inherent},
    {"bcd_glue", "bcd", {"--glue"}, 2000, Expect::everyCard},
    {"bcd_zero", "bcd", {"--zero"}, 300, Expect::inherent},
    {"bcd_split3", "bcd", {"--split", "3:50"}, 300, Expect::inherent},
};

INSTANTIATE_TEST_SUITE_P(KindsAndFaults, DamagedMessages, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& tested) {
                             return std::string(tested.param.name);
                         });

// The soak's two options: without --wait-reader the cards written before the reader opened
// would be discarded by its opening.
TEST(SimForSoak, WaitsForTheReaderAndNumbersTheCards) {
    ComidProcess sim({"sim", "--pty", "--wait-reader", "--sequence", "4294967293", "--count", "4"});
    const std::string pty = sim.line();
    ASSERT_EQ(pty.compare(0, 5, "/dev/"), 0) << pty << sim.errors();
    EXPECT_EQ(sim.line(300), "") << "a card went out before anyone listened";
    COMCommunicator port;
    ASSERT_EQ(port.open(pty, "end=0A"), 0);
    // After the largest card a line reader can send, the numbers start again at 1.
    for (const char* card : {"4294967293", "4294967294", "0000000001", "0000000002"}) {
        MsgBuffer message;
        ASSERT_GT(port.read(message, 2000), 0) << card;
        EXPECT_EQ(std::string(message.data, static_cast<std::size_t>(message.length)),
                  std::string(card) + "\r\n");
    }
    EXPECT_EQ(sim.finish(), 0) << sim.errors();
}

}  // namespace
