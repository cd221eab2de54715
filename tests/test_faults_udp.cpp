// A network reader among hostile senders: the loaded module takes cards only from the
// configured device, whatever else reaches its port.
#include <gtest/gtest.h>

#include <asio/system_error.hpp>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_recorder.h"
#include "loaded_reader.h"
#include "program_folder.h"
#include "temp_folder.h"
#include "timeline.h"
#include "tzstring.h"
#include "udp_peer.h"

namespace {

using testing_support::HostRecorder;
using testing_support::LoadedReader;
using testing_support::TempFolder;
using testing_support::Timeline;
using testing_support::UdpPeer;

std::string cardMessage(unsigned card) {
    return TZString::Format("%010u\r\n", card);
}

TEST(HostileSenders, OnlyTheConfiguredDeviceIsHeard) {
    UdpPeer device;
    const std::uint16_t readerPort = testing_support::freeUdpPort();
    TempFolder folder;
    folder.write("config/static.ini",
                 "[comid]\ntype=udp\nport=127.0.0.1:" + std::to_string(readerPort) +
                     "\nparam=" + device.target() + "\ntimeouts=500\n");
    HostRecorder recorder;
    LoadedReader reader(folder.path());
    ASSERT_TRUE(reader.initialize());

    // Foreign senders: other ports of the device's address, and the device's own port on
    // another address where the platform has one.
    std::vector<std::unique_ptr<UdpPeer>> strangers;
    strangers.push_back(std::make_unique<UdpPeer>());
    strangers.push_back(std::make_unique<UdpPeer>());
    try {
        strangers.push_back(std::make_unique<UdpPeer>("127.0.0.2", device.port()));
    } catch (const asio::system_error&) {
        // only 127.0.0.1 here
    }

    constexpr unsigned kCards = 200;
    constexpr unsigned kForeignPerCard = 20;
    const std::string oversize = std::string(3000, '7') + "\r\n";
    unsigned foreign = 0;
    unsigned oversized = 0;
    for (unsigned card = 1; card <= kCards; ++card) {
        for (unsigned i = 0; i < kForeignPerCard; ++i) {
            UdpPeer& stranger = *strangers[i % strangers.size()];
            stranger.sendTo("127.0.0.1", readerPort, cardMessage(900000000 + foreign++));
        }
        if (card % 10 == 0) {
            device.sendTo("127.0.0.1", readerPort, oversize);
            ++oversized;
        }
        device.sendTo("127.0.0.1", readerPort, cardMessage(card));
        ASSERT_EQ(reader.read(), TZString::Format("%010u", card)) << "card " << card;
    }
    // Only strangers now: nothing comes.
    strangers.front()->sendTo("127.0.0.1", readerPort, cardMessage(999999999));
    ++foreign;
    EXPECT_EQ(reader.read(), "");

    EXPECT_EQ(recorder.count("dropped datagram from a foreign sender"), static_cast<int>(foreign));
    EXPECT_EQ(recorder.count("dropped datagram larger than 2048 bytes"),
              static_cast<int>(oversized));
    EXPECT_EQ(recorder.count("received"), static_cast<int>(kCards));
    reader.terminate();
}

// The example's [udp] section, listening on `port`.
void writeUdpExample(const TempFolder& folder, std::uint16_t port) {
    std::ifstream in(kutility::programFolder() + "/config/static.ini", std::ios::binary);
    std::ostringstream example;
    example << in.rdbuf();
    std::string config = example.str();
    const std::string listen = "127.0.0.1:9750";
    ASSERT_NE(config.find(listen), std::string::npos);
    config.replace(config.find(listen), listen.size(), "127.0.0.1:" + std::to_string(port));
    folder.write("config/static.ini", config);
    folder.write("config/devices/hardware_COMID.ini", "[common]\nsection=udp\n");
}

// The example reads a network reader's cards as the line example does: other tokens from the
// reader's own address (a door's state, counters, hex, a long serial number) are no cards.
TEST(UdpExample, TakesTenDecimalDigitsAndNoOtherToken) {
    const std::uint16_t port = testing_support::freeUdpPort();
    TempFolder folder;
    writeUdpExample(folder, port);
    LoadedReader reader(folder.path());
    ASSERT_TRUE(reader.initialize());
    UdpPeer device;
    for (const char* token :
         {"OPEN-DOOR\r\n", "-5", "+42\r\n", "0x1234", "12345678901234567890\r\n", "12345",
          "0000000000\r\n", "00123 45678"}) {
        device.sendTo("127.0.0.1", port, token);
        EXPECT_EQ(reader.read(), "") << token;
    }
    device.sendTo("127.0.0.1", port, "0012345678\r\n");
    EXPECT_EQ(reader.read(), "0012345678");
    reader.terminate();
}

// A reader that completes its lines with further datagrams gets one more time-out for them, in
// all: datagrams of noise that keep coming, each within the time-out but never with a line end,
// end the card read there, with no card, rather than hold it for as long as they come.
TEST(UdpReadLimit, NoiseThatNeverEndsALineEndsTheReadWithinTwoTimeOuts) {
    UdpPeer device;
    const std::uint16_t port = testing_support::freeUdpPort();
    TempFolder folder;
    folder.write("config/static.ini", "[comid]\ntype=udp\nport=127.0.0.1:" + std::to_string(port) +
                                          "\nparam=" + device.target() +
                                          "\nend-by-enter=1\ntimeouts=200\n");
    LoadedReader reader(folder.path());
    ASSERT_TRUE(reader.initialize());
    std::atomic<bool> noisy{true};
    Timeline noise(std::chrono::milliseconds(0), [&] {
        for (int i = 0; noisy && i < 400; ++i) {  // 20 s at most
            device.sendTo("127.0.0.1", port, "x");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string uid = reader.read();
    const auto took = std::chrono::steady_clock::now() - start;
    noisy = false;
    noise.finish();
    EXPECT_EQ(uid, "");
    EXPECT_LT(took, std::chrono::seconds(5)) << "the read went on while the noise came";
    reader.terminate();
}

}  // namespace
