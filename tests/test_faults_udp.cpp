// A network reader among hostile senders: the loaded module takes cards only from the
// configured device, whatever else reaches its port.
#include <gtest/gtest.h>

#include <asio/system_error.hpp>
#include <memory>
#include <string>
#include <vector>

#include "host_recorder.h"
#include "loaded_reader.h"
#include "temp_folder.h"
#include "tzstring.h"
#include "udp_peer.h"

namespace {

using testing_support::HostRecorder;
using testing_support::LoadedReader;
using testing_support::TempFolder;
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

}  // namespace
