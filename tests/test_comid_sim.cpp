// The simulated reader in-process over UDP: the faults it writes, its answer to commands, and
// how promptly it stops.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "simulator.h"
#include "udp_peer.h"

namespace {

using comid::CardFormat;
using comid::encodeCard;
using comid::SentCard;
using comid::SimOptions;
using comid::SimOutcome;
using comid::Simulator;
using testing_support::UdpPeer;
using namespace std::chrono_literals;

SimOptions udpOptions(const UdpPeer& reader, CardFormat format, std::vector<std::uint32_t> cards) {
    SimOptions options;
    options.device = comid::SimDevice::udp;
    options.udpTarget = reader.target();
    options.format = format;
    options.cards = std::move(cards);
    return options;
}

// Every datagram until none comes for a while.
std::vector<std::string> datagrams(UdpPeer& reader) {
    std::vector<std::string> got;
    for (auto d = reader.receiveDatagram(2000); d.arrived; d = reader.receiveDatagram(300)) {
        got.push_back(d.bytes);
    }
    return got;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const std::string& piece : pieces) {
        all += piece;
    }
    return all;
}

struct FaultCase {
    const char* name;
    CardFormat format;
    std::function<void(SimOptions&)> set;
    // Checks the datagrams of one send() of cards 12345678 (and 87654321 when glued).
    std::function<void(const std::vector<std::string>&)> check;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class SimFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimFaults, WritesWhatTheFaultSays) {
    const FaultCase& c = GetParam();
    UdpPeer reader;
    SimOptions options = udpOptions(reader, c.format, {12345678, 87654321});
    c.set(options);
    Simulator simulator(options);
    std::vector<SentCard> reports;
    simulator.onSent([&](const SentCard& sent) { reports.push_back(sent); });
    ASSERT_TRUE(simulator.open()) << simulator.error();
    ASSERT_TRUE(simulator.send()) << simulator.error();

    const std::vector<std::string> got = datagrams(reader);
    c.check(got);
    // What it reports is what it wrote.
    std::string reported;
    for (const SentCard& sent : reports) {
        reported += sent.bytes;
    }
    EXPECT_EQ(reported, joined(got));
}

const std::string kLine = encodeCard(CardFormat::line, 12345678);

INSTANTIATE_TEST_SUITE_P(
    Udp, SimFaults,
    ::testing::Values(
        FaultCase{"split_in_three", CardFormat::line,
                  [](SimOptions& o) {
                      o.cuts.pieces = 3;
                      o.cuts.pause = 20ms;
                  },
                  [](const std::vector<std::string>& got) {
                      EXPECT_EQ(got, (std::vector<std::string>{"0012", "3456", "78\r\n"}));
                  }},
        FaultCase{"stall_cuts_the_middle", CardFormat::stx,
                  [](SimOptions& o) { o.cuts.stall = 30ms; },
                  [](const std::vector<std::string>& got) {
                      EXPECT_EQ(got, (std::vector<std::string>{"\x02"
                                                               "00123",
                                                               "45678\x03"}));
                  }},
        FaultCase{"garbage_before", CardFormat::line, [](SimOptions& o) { o.faults.garbage = 5; },
                  [](const std::vector<std::string>& got) {
                      ASSERT_EQ(got.size(), 1U);
                      ASSERT_EQ(got[0].size(), 5 + kLine.size());
                      EXPECT_EQ(got[0].substr(5), kLine);
                  }},
        FaultCase{"zero_inside", CardFormat::fixed, [](SimOptions& o) { o.faults.zeroByte = true; },
                  [](const std::vector<std::string>& got) {
                      EXPECT_EQ(got, (std::vector<std::string>{std::string("00123\0"
                                                                           "5678",
                                                                           10)}));
                  }},
        FaultCase{"oversize_line", CardFormat::line,
                  [](SimOptions& o) { o.faults.oversize = true; },
                  [](const std::vector<std::string>& got) {
                      ASSERT_EQ(got.size(), 1U);
                      ASSERT_EQ(got[0].size(), comid::kOversizeBytes);
                      EXPECT_EQ(got[0].substr(0, 20), "00123456780012345678");
                      EXPECT_EQ(got[0].find_first_not_of("0123456789"), got[0].size() - 2);
                      EXPECT_EQ(got[0].substr(got[0].size() - 2), "\r\n");
                  }},
        FaultCase{"oversize_binary", CardFormat::binary,
                  [](SimOptions& o) { o.faults.oversize = true; },
                  [](const std::vector<std::string>& got) {
                      ASSERT_EQ(got.size(), 1U);
                      ASSERT_EQ(got[0].size(), comid::kOversizeBytes);
                      EXPECT_EQ(got[0].substr(0, 7),
                                encodeCard(CardFormat::binary, 12345678).substr(0, 7));
                      EXPECT_EQ(got[0].back(), '\x03');
                  }},
        FaultCase{"glue_two_in_one", CardFormat::bcd, [](SimOptions& o) { o.glue = true; },
                  [](const std::vector<std::string>& got) {
                      EXPECT_EQ(got,
                                (std::vector<std::string>{encodeCard(CardFormat::bcd, 12345678) +
                                                          encodeCard(CardFormat::bcd, 87654321)}));
                  }}),
    [](const ::testing::TestParamInfo<FaultCase>& tested) {
        return std::string(tested.param.name);
    });

TEST(SimReports, GluedCardsShareTheirLastByteTime) {
    UdpPeer reader;
    SimOptions options = udpOptions(reader, CardFormat::line, {1, 2});
    options.glue = true;
    Simulator simulator(options);
    std::vector<SentCard> reports;
    simulator.onSent([&](const SentCard& sent) { reports.push_back(sent); });
    ASSERT_TRUE(simulator.open()) << simulator.error();
    ASSERT_TRUE(simulator.send());
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0].n, 1U);
    EXPECT_EQ(reports[1].n, 2U);
    EXPECT_EQ(reports[0].uid, "0000000001");
    EXPECT_EQ(reports[1].uid, "0000000002");
    EXPECT_EQ(reports[0].tMicros, reports[1].tMicros);
}

// The reader's command gets a card; the same bytes from anyone else get nothing.
TEST(SimCommand, AnswersOnlyTheReader) {
    UdpPeer reader;
    UdpPeer stranger;
    SimOptions options = udpOptions(reader, CardFormat::stx, {42});
    options.onCommand = "\x02R\x03";
    options.udpFrom = testing_support::freeUdpPort();
    Simulator simulator(options);
    ASSERT_TRUE(simulator.open()) << simulator.error();
    auto running = std::async(std::launch::async, [&] { return simulator.run(); });

    stranger.sendTo("127.0.0.1", options.udpFrom, "\x02R\x03");
    EXPECT_FALSE(reader.receiveDatagram(300).arrived);
    reader.sendTo("127.0.0.1", options.udpFrom, "\x02R");
    EXPECT_FALSE(reader.receiveDatagram(300).arrived);
    reader.sendTo("127.0.0.1", options.udpFrom, "\x03");
    const auto answer = reader.receiveDatagram(2000);
    EXPECT_EQ(answer.bytes, encodeCard(CardFormat::stx, 42));
    EXPECT_EQ(answer.fromPort, options.udpFrom);

    simulator.stop();
    ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(running.get(), SimOutcome::stopped);
}

TEST(SimStop, EndsALongWaitAtOnce) {
    UdpPeer reader;
    SimOptions options = udpOptions(reader, CardFormat::line, {7});
    options.every = 60s;
    Simulator simulator(options);
    ASSERT_TRUE(simulator.open()) << simulator.error();
    auto running = std::async(std::launch::async, [&] { return simulator.run(); });
    EXPECT_EQ(running.wait_for(200ms), std::future_status::timeout);
    simulator.stop();
    ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(running.get(), SimOutcome::stopped);
    EXPECT_EQ(simulator.sentCount(), 0U);
}

// The pause comes before the first period: nothing is sent while it lasts.
TEST(SimSchedule, DelayHoldsTheFirstCardBack) {
    UdpPeer reader;
    SimOptions options = udpOptions(reader, CardFormat::line, {7});
    options.every = 10ms;
    options.delay = 400ms;
    options.count = 1;
    Simulator simulator(options);
    ASSERT_TRUE(simulator.open()) << simulator.error();
    auto running = std::async(std::launch::async, [&] { return simulator.run(); });
    EXPECT_FALSE(reader.receiveDatagram(200).arrived);
    EXPECT_EQ(reader.receiveDatagram(3000).bytes, encodeCard(CardFormat::line, 7));
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(running.get(), SimOutcome::finished);
}

TEST(SimStop, BeforeRunMeansNoCard) {
    UdpPeer reader;
    Simulator simulator(udpOptions(reader, CardFormat::line, {7}));
    ASSERT_TRUE(simulator.open());
    simulator.stop();
    EXPECT_EQ(simulator.run(), SimOutcome::stopped);
    EXPECT_FALSE(simulator.send());
    EXPECT_FALSE(reader.receiveDatagram(200).arrived);
}

TEST(SimOptionsCheck, RefusesWhatCannotBeSent) {
    UdpPeer reader;
    SimOptions options = udpOptions(reader, CardFormat::bcd, {100000000});
    EXPECT_NE(comid::checkSimOptions(options), "");
    options.cards = {99999999};
    EXPECT_EQ(comid::checkSimOptions(options), "");
    options.format = CardFormat::line;
    options.cards = {0};  // the module answers no UID for a zero text
    EXPECT_NE(comid::checkSimOptions(options), "");
    options.cards = {1};
    options.baud = 9600;  // a datagram has no line speed
    EXPECT_NE(comid::checkSimOptions(options), "");
}

}  // namespace
