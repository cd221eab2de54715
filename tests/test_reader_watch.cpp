// What a host sees of its reader through the observers (comid and the C interface watch with
// it): the last open, a lost device but not a stuck write, the messages without a card, the
// words for a failed initialisation, and everything passed on to the observers it replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_communicator.h"
#include "reader_watch.h"
#include "settings_report.h"
#include "transport_recorder.h"
#include "udp_communicator.h"
#include "udp_peer.h"

namespace {

using kutility::ReaderWatch;
using testing_support::TransportRecorder;

// What a serial write that could not go out in time reports.
#if defined(_WIN32)
constexpr int kStuckWrite = 1460;  // ERROR_TIMEOUT
#else
constexpr int kStuckWrite = 110;  // ETIMEDOUT
#endif
constexpr int kDeviceGone = 5;  // an I/O error (EIO), access denied (Windows): not a time-out

class SettingsRecorder : public kutility::SettingsObserver {
public:
    void settingsRead(const kutility::SettingsReport& report) override {
        devices.push_back(report.device);
    }
    std::vector<std::string> devices;
};

kutility::SettingsReport reportOf(const std::string& device, const std::string& failure) {
    kutility::SettingsReport report;
    report.device = device;
    report.ok = failure.empty();
    report.failure = failure;
    report.origin = "settings from section [comid] of static.ini (the default)";
    return report;
}

TEST(ReaderWatch, RemembersTheLastOpenAndPassesEverythingOn) {
    TransportRecorder recorder;
    {
        ReaderWatch watch;
        EXPECT_EQ(watch.lastOpen(), nullptr);

        UDPCommunicator udp(true);
        const std::string port = std::to_string(testing_support::freeUdpPort());
        ASSERT_EQ(udp.open(port, ""), 0);
        ASSERT_NE(watch.lastOpen(), nullptr);
        EXPECT_FALSE(watch.lastOpen()->serial);
        EXPECT_EQ(watch.lastOpen()->port, port);
        EXPECT_EQ(watch.lastOpen()->result, 0);
        udp.close();

        COMCommunicator serial;
        const int refused = serial.open("/nonexistent/reader", "9600,N,8,1");
        EXPECT_GT(refused, 0);
        EXPECT_TRUE(watch.lastOpen()->serial);
        EXPECT_EQ(watch.lastOpen()->port, "/nonexistent/reader");
        EXPECT_EQ(watch.lastOpen()->param, "9600,N,8,1");
        EXPECT_EQ(watch.lastOpen()->result, refused);

        watch.sent(udp, "\x02", 1);
        watch.received(udp, "1234", 4);
        watch.dropped(udp, "before the start byte", 3);
        watch.droppedFrom(udp, "foreign sender", 2, "10.0.0.9", 4000);
        watch.failed(udp, kDeviceGone);
    }
    EXPECT_EQ(kutility::transportObserver(), &recorder) << "the replaced observer is back";
    const std::vector<std::string> lines = recorder.lines();
    ASSERT_EQ(lines.size(), 8U);
    EXPECT_EQ(lines[0].substr(0, 12), "opened udp [");
    EXPECT_EQ(lines[1], "closed open");
    EXPECT_EQ(lines[2].substr(0, 42), "opened serial [/nonexistent/reader] [9600,");
    EXPECT_EQ(lines[3], "sent \x02");
    EXPECT_EQ(lines[4], "received 1234");
    EXPECT_EQ(lines[5], "dropped before the start byte (3 bytes)");
    EXPECT_EQ(lines[6], "dropped foreign sender (2 bytes from 10.0.0.9:4000)");
    EXPECT_EQ(lines[7], "failed " + std::to_string(kDeviceGone));
}

TEST(ReaderWatch, AStuckWriteIsNoLostDevice) {
    ReaderWatch watch;
    UDPCommunicator comm(true);
    EXPECT_EQ(watch.takeFailure(), 0);
    watch.failed(comm, kStuckWrite);
    EXPECT_EQ(watch.takeFailure(), 0) << "the next write may pass";
    watch.failed(comm, kDeviceGone);
    watch.failed(comm, kStuckWrite);  // a stuck write after a lost device hides nothing
    EXPECT_EQ(watch.takeFailure(), kDeviceGone);
    EXPECT_EQ(watch.takeFailure(), 0) << "taken once";
    watch.failed(comm, 0);
    EXPECT_EQ(watch.takeFailure(), -1) << "a failure without a code is still one";
}

TEST(ReaderWatch, CountsMessagesWithoutCardAndOlderObserversHearThemAsDropped) {
    // An observer that does not know the call hears of it as before: a drop, "no card: ...".
    TransportRecorder recorder;
    ReaderWatch watch;
    UDPCommunicator comm(true);
    watch.noCard(comm, "xor check failed: the frame gives 07, its check value is 06",
                 "\x02"
                 "0A0096D3E106\x03",
                 12);
    watch.noCard(comm, "card number is zero", "0000000000", 10);
    EXPECT_EQ(watch.messagesWithoutCard(), 2U);
    EXPECT_EQ(recorder.lines(),
              (std::vector<std::string>{
                  "dropped no card: xor check failed: the frame gives 07, its check value is 06 "
                  "(12 bytes)",
                  "dropped no card: card number is zero (10 bytes)"}));
    watch.dropped(comm, "no card: a drop of the transport's own", 1);
    EXPECT_EQ(watch.messagesWithoutCard(), 2U) << "only the typed call counts";
}

// What gave no card, tallied by reason: the same failure of other frames counts as one reason,
// and the commonest is the one that cost the most bytes.
TEST(ReaderWatch, TalliesWhatGaveNoCardByReason) {
    ReaderWatch watch;
    UDPCommunicator comm(true);
    watch.noCard(comm, "byte 3 is 41, not two decimal digits", "\x02\x00\x08\x41", 4);
    watch.noCard(comm, "byte 5 is 9C, not two decimal digits", "\x02\x00\x08\x12", 4);
    watch.dropped(comm, "bytes before the start byte", 24);
    EXPECT_EQ(watch.takeLastNoCard().bytes, std::string("\x02\x00\x08\x12", 4));
    EXPECT_EQ(watch.takeLastNoCard().reason, "") << "taken once";

    const kutility::NoCardTally& tally = watch.noCardTally();
    EXPECT_EQ(tally.messages, 2U);
    EXPECT_EQ(tally.messageBytes, 8U);
    EXPECT_EQ(tally.droppedBytes, 24U);
    ASSERT_EQ(tally.reasons.size(), 2U);
    ASSERT_NE(tally.commonest(), nullptr);
    EXPECT_EQ(tally.commonest()->example, "bytes before the start byte");
    const auto bcd = tally.reasons.find("byte # is #, not two decimal digits");
    ASSERT_NE(bcd, tally.reasons.end());
    EXPECT_EQ(bcd->second.messages, 2U);
    EXPECT_EQ(bcd->second.example, "byte 5 is 9C, not two decimal digits");
}

TEST(ReaderWatch, AnObserverThatKnowsNoCardHearsTheReasonAlone) {
    class Typed : public kutility::TransportObserver {
    public:
        void dropped(const ICommunicator&, const char* why, std::size_t) override {
            drops.emplace_back(why);
        }
        void noCard(const ICommunicator&, const std::string& why, const char*,
                    std::size_t count) override {
            reasons.push_back(why + " / " + std::to_string(count));
        }
        std::vector<std::string> drops;
        std::vector<std::string> reasons;
    } typed;
    kutility::TransportObserver* const before = kutility::setTransportObserver(&typed);
    {
        ReaderWatch watch;
        UDPCommunicator comm(true);
        watch.noCard(comm, "card number is zero", "0000000000", 10);
    }
    kutility::setTransportObserver(before);
    EXPECT_EQ(typed.reasons, std::vector<std::string>{"card number is zero / 10"});
    EXPECT_TRUE(typed.drops.empty());
}

TEST(ReaderWatch, SaysWhyAnInitialisationFailed) {
    SettingsRecorder previous;
    kutility::SettingsObserver* const before = kutility::setSettingsObserver(&previous);
    {
        ReaderWatch watch;
        EXPECT_EQ(watch.report("hardware_COMID"), nullptr);
        EXPECT_EQ(watch.initialisationFailure("hardware_COMID", "advice"),
                  "initialisation failed (the module gave no reason)");

        watch.settingsRead(reportOf("hardware_COMID", ""));
        ASSERT_NE(watch.report("hardware_COMID"), nullptr);
        EXPECT_TRUE(watch.report("hardware_COMID")->ok);
        EXPECT_EQ(watch.initialisationFailure("hardware_COMID", ""),
                  "initialisation failed (the module gave no reason)");

        watch.settingsRead(reportOf("hardware_COMID", "cannot open serial port /dev/ttyS9"));
        watch.settingsRead(reportOf("other", "another device's failure"));
        EXPECT_EQ(watch.initialisationFailure("hardware_COMID", ""),
                  "cannot open serial port /dev/ttyS9; settings from section [comid] of "
                  "static.ini (the default)");
        EXPECT_EQ(watch.initialisationFailure("hardware_COMID", "did you mean /dev/ttyS0?"),
                  "cannot open serial port /dev/ttyS9; did you mean /dev/ttyS0?; settings from "
                  "section [comid] of static.ini (the default)");
        EXPECT_EQ(watch.report("other")->failure, "another device's failure");
    }
    EXPECT_EQ(kutility::setSettingsObserver(before), &previous) << "the replaced observer is back";
    EXPECT_EQ(previous.devices,
              (std::vector<std::string>{"hardware_COMID", "hardware_COMID", "other"}));
}

}  // namespace
