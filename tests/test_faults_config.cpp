// Damaged and odd configuration files under the loaded module: binary junk, zero bytes, lines
// longer than the 1024-byte work buffer, sections and keys given twice, numbers that do not
// fit 32 bits. What initialisation then opens, and what it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_recorder.h"
#include "loaded_reader.h"
#include "profile.h"
#include "settings_report.h"
#include "temp_folder.h"
#include "timeline.h"
#include "tzstring.h"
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

// An editor or `cp` rewriting the settings file in place, again and again, as fast as it can:
// each time truncated, then written whole. Knows the longest it paused between two rewrites.
class Rewriter {
public:
    Rewriter(const std::string& path, const std::string& content)
        : m_writes(std::chrono::milliseconds(0), [this, path, content] {
              auto last = std::chrono::steady_clock::now();
              while (m_running) {
                  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
                  const auto now = std::chrono::steady_clock::now();
                  m_longestPause = std::max(m_longestPause.load(), now - last);
                  last = now;
                  ++m_rewrites;
              }
          }) {}
    ~Rewriter() { stop(); }
    void stop() {
        m_running = false;
        m_writes.finish();
    }
    int rewrites() const { return m_rewrites; }
    // Until it has rewritten the file `count` times.
    void waitForRewrites(int count) const {
        while (m_rewrites < count) {
            std::this_thread::yield();
        }
    }
    // Whether the file was ever left alone long enough to count as complete: a machine too
    // loaded to run the writer steadily.
    bool pausedToSettle() const {
        return m_longestPause.load() >= kutility::kProfileSettleTime / 2;
    }

private:
    std::atomic<bool> m_running{true};
    std::atomic<int> m_rewrites{0};
    std::atomic<std::chrono::steady_clock::duration> m_longestPause{};
    testing_support::Timeline m_writes;
};

// While its settings file is rewritten in place under it, a binary BCD reader reads "is-bcd"
// at every card: from the last complete state of the file, never as the default 0 of a
// truncated one, so no card is decoded as plain bytes.
TEST_F(DamagedConfig, NoCardIsWrongWhileTheSettingsFileIsRewrittenInPlace) {
    UdpPeer device;
    const std::string settings =
        "[comid]\ntype=udp\nport=127.0.0.1:" + m_port + "\nparam=" + device.target() +
        "\ntimeouts=500\nmax-length=8\nmin-length=8\nnumber-serials=3|4|5|6\n"
        "is-bcd=1\n";
    m_folder.write("config/static.ini", settings);
    ASSERT_TRUE(m_reader.initialize());
    testing_support::useTheRealProfileClock();
    Rewriter cp(m_folder.file("config/static.ini"), settings);
    cp.waitForRewrites(10);
    int wrong = 0;
    for (unsigned card = 1; card <= 300 || cp.rewrites() < 2000; ++card) {
        const std::string digits = TZString::Format("%08u", card * 12347U % 100000000U);
        std::string record("\x02\x00\x08", 3);
        for (int i = 0; i < 8; i += 2) {
            record.push_back(static_cast<char>((digits[i] - '0') << 4 | (digits[i + 1] - '0')));
        }
        record.push_back('\x03');
        device.sendTo("127.0.0.1", static_cast<std::uint16_t>(std::stoi(m_port)), record);
        const std::string uid = m_reader.read();
        if (uid != "00" + digits) {
            ++wrong;
            ADD_FAILURE() << "card " << digits << " read as " << uid;
        }
    }
    cp.stop();
    EXPECT_EQ(wrong, 0);
    m_reader.terminate();
}

// An initialisation that meets its settings file being rewritten waits for it to settle; one
// that keeps being rewritten makes it fail with the reason, rather than start on what a
// half-written or truncated file says.
TEST_F(DamagedConfig, AnInitialisationFailsWhileTheSettingsFileNeverSettles) {
    struct Reports : kutility::SettingsObserver {
        std::string failure;
        void settingsRead(const kutility::SettingsReport& report) override {
            failure = report.failure;
        }
    } reports;
    kutility::SettingsObserver* const before = kutility::setSettingsObserver(&reports);
    const std::string settings =
        "[comid]\ntype=udp\nport=127.0.0.1:" + m_port + "\nparam=127.0.0.1\n";
    m_folder.write("config/static.ini", settings);
    testing_support::useTheRealProfileClock();
    m_recorder.clear();
    Rewriter cp(m_folder.file("config/static.ini"), settings);
    cp.waitForRewrites(10);
    const bool answer = m_reader.initialize();
    cp.stop();
    kutility::setSettingsObserver(before);
    if (cp.pausedToSettle()) {
        GTEST_SKIP() << "the machine held the writer up for long enough that the file settled";
    }
    EXPECT_FALSE(answer);
    EXPECT_NE(reports.failure.find("static.ini is being written"), std::string::npos)
        << reports.failure;
    EXPECT_TRUE(m_recorder.matching("opened").empty()) << "a transport was opened";

    testing_support::letProfilesSettle();
    EXPECT_TRUE(m_reader.initialize());
    m_reader.terminate();
}

}  // namespace
