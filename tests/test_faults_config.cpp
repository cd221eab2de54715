// Damaged and odd configuration files under the loaded module: binary junk, zero bytes, lines
// longer than the 1024-byte work buffer, sections and keys given twice, numbers that do not
// fit 32 bits. What initialisation then opens, and what it answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_recorder.h"
#include "loaded_reader.h"
#include "temp_folder.h"
#include "udp_peer.h"
#include "uibase.h"

namespace {

using testing_support::HostRecorder;
using testing_support::LoadedReader;
using testing_support::TempFolder;
using testing_support::UdpPeer;

class DamagedConfig : public ::testing::Test {
protected:
    void SetUp() override {
        uibase::setMessageBoxHandler([this](const char* text, unsigned, unsigned) {
            m_messages.emplace_back(text);
            return 0;
        });
    }
    void TearDown() override { uibase::setMessageBoxHandler(nullptr); }

    // Initialises with this settings file; answers the one "opened ..." event.
    std::string openedWith(const std::string& settings, bool& answer) {
        m_folder.write("config/static.ini", settings);
        m_recorder.clear();
        answer = m_reader.initialize();
        const std::vector<std::string> opens = m_recorder.matching("opened");
        m_reader.terminate();
        return opens.size() == 1 ? opens[0] : "opened " + std::to_string(opens.size()) + " times";
    }

    const std::string m_port = std::to_string(testing_support::freeUdpPort());
    TempFolder m_folder;
    HostRecorder m_recorder;
    LoadedReader m_reader{m_folder.path()};
    std::vector<std::string> m_messages;
};

TEST_F(DamagedConfig, JunkAndZeroBytesHideNothingAfterThem) {
    std::string junk;
    for (int byte = 0; byte < 256; ++byte) {
        junk.push_back(static_cast<char>(byte));  // a zero byte, line ends and all the rest
    }
    const std::string settings = junk + "\n[comid]\ntype=udp\n" + std::string("\0\x01\x02\n", 4) +
                                 junk + "\n" + std::string("junk=\0\n", 7) + "param=127.0.0.1" +
                                 std::string("\0:1", 3) + "\nport=" + m_port + "\n";
    bool answer = false;
    // A zero byte ends its line, as on Windows: the value before it counts, the lines after it
    // are read.
    EXPECT_EQ(openedWith(settings, answer), "opened udp [" + m_port + "] [127.0.0.1] -> 0");
    EXPECT_TRUE(answer);
}

TEST_F(DamagedConfig, TextValuesAreCutAtTheWorkBuffer) {
    // Lines far longer than any buffer go by without harm.
    const std::string longLines = "[comid]\n" + std::string(1 << 20, 'k') + "\n" +
                                  std::string(5000, 'k') + "=" + std::string(5000, 'v') + "\n";
    for (const std::size_t length : {std::size_t{1023}, std::size_t{1024}, std::size_t{100000}}) {
        const std::string param(length, '7');  // no address: open refuses it
        bool answer = true;
        std::string settings = longLines;
        settings += "type=udp\nport=" + m_port + "\nparam=" + param + "\n";
        const std::string opened = openedWith(settings, answer);
        const std::string expected = "opened udp [" + m_port + "] [" + param.substr(0, 1023) + "]";
        EXPECT_EQ(opened.substr(0, expected.size()), expected) << length;
        EXPECT_EQ(opened.compare(expected.size(), 5, " -> -"), 0) << length;
        EXPECT_FALSE(answer) << length;
    }
}

TEST_F(DamagedConfig, TheFirstSectionAndTheFirstKeyWin) {
    const std::string other = std::to_string(testing_support::freeUdpPort());
    m_folder.write("config/devices/hardware_COMID.ini",
                   "[common]\nsection=reader\nsection=second\n[common]\nsection=third\n");
    bool answer = false;
    EXPECT_EQ(openedWith("[reader]\ntype=udp\nport=" + m_port + "\nport=" + other +
                             "\n[comid]\n[READER]\nport=" + other + "\nparam=127.0.0.1\n",
                         answer),
              "opened udp [" + m_port + "] [] -> 0");
    EXPECT_TRUE(answer);
}

TEST_F(DamagedConfig, NumbersAreTakenModulo2To32) {
    UdpPeer device;
    const std::string udp = "[comid]\ntype=udp\nport=" + m_port + "\nparam=" + device.target() +
                            "\ntimeouts=2000\nmin-length=8\n";
    // 2^32 + 8 is 8: binary mode with records of 8 bytes.
    m_folder.write("config/static.ini", udp + "max-length=4294967304\nnumber-serials=3|4|5|6\n");
    ASSERT_TRUE(m_reader.initialize());
    device.sendTo("127.0.0.1", static_cast<std::uint16_t>(std::stoi(m_port)),
                  std::string("\x02\x00\x08\x12\x34\x56\x78\x03", 8));
    EXPECT_EQ(m_reader.read(), "0305419896");
    m_reader.terminate();
    EXPECT_TRUE(m_messages.empty());

    // 2^32 - 1 is -1: a negative position, refused as the configuration error.
    bool answer = true;
    openedWith(udp + "max-length=8\nnumber-serials=3|4294967295\n", answer);
    EXPECT_FALSE(answer);
    EXPECT_EQ(m_messages.size(), 1U);
}

}  // namespace
