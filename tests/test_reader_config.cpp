// Initialisation as a host drives it: the module loaded at run time, real profile files in a
// base folder of the test's own, real transports. What the reader did is seen in the transport
// events, the answers, the operator messages and later reads.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "hardware_mgr.h"
#include "host_recorder.h"
#include "profile.h"
#include "temp_folder.h"
#include "translate.h"
#include "udp_peer.h"
#include "uibase.h"

#if !defined(_WIN32)
#include "pty_pair.h"
#endif

namespace {

using testing_support::builtModulePath;
using testing_support::freeUdpPort;
using testing_support::HostRecorder;
using testing_support::TempFolder;
using testing_support::UdpPeer;

constexpr const char* kKey = "hardware_COMID";

// The module's texts as a UTF-8 host shows them without translation.
const char* const kUtf8BadPosition = "配置文件错误，引用的序号大于最大长度！";
const char* const kUtf8Success = "操作成功！";
const char* const kUtf8OtherError = "其它未知错误！";
// And as a GBK host gets them.
const char* const kGbkSuccess = "\xb2\xd9\xd7\xf7\xb3\xc9\xb9\xa6\xa3\xa1";
const char* const kGbkOtherError = "\xc6\xe4\xcb\xfc\xce\xb4\xd6\xaa\xb4\xed\xce\xf3\xa3\xa1";

class ReaderConfig : public ::testing::Test {
protected:
    void SetUp() override {
        kutility::setBaseFolder(m_folder.path());
        g_systemLanguageCode = kutility::kCodePageUtf8;
        g_enableTranslate = 0;
        uibase::setMessageBoxHandler([this](const char* text, unsigned, unsigned) {
            m_messages.emplace_back(text);
            m_recorder.note(std::string("message ") + text);
            return 0;
        });
        std::string error;
        ASSERT_EQ(CHardwareMgr::Instance()->loadModule(builtModulePath(), &error), 0) << error;
        m_reader = CHardwareMgr::Instance()->moduleHardware(kKey).at(0);
        m_uid = findInterface<ItfCardReaderUID>(*m_reader);
        m_recorder.clear();
    }

    void TearDown() override {
        EXPECT_EQ(CHardwareMgr::Instance()->unloadModule(kKey), 0);
        uibase::setMessageBoxHandler(nullptr);
        g_enableTranslate = 0;
        kutility::setTranslateLanguage("en");
        kutility::setBaseFolder(".");
    }

    void writeStatic(const std::string& content) const {
        m_folder.write("config/static.ini", content);
    }
    void writeDevice(const std::string& content) const {
        m_folder.write("config/devices/hardware_COMID.ini", content);
    }

    // The "opened ..." events since the last clear.
    std::vector<std::string> opens() const { return m_recorder.matching("opened"); }

    static std::string udpSection(const std::string& name, std::uint16_t port,
                                  const std::string& extra = "") {
        return "[" + name + "]\ntype=udp\nport=" + std::to_string(port) + "\n" + extra;
    }

    // Sends a datagram from `peer` to the reader's port and reads it through the module.
    std::string readFrom(UdpPeer& peer, std::uint16_t readerPort, const std::string& bytes) {
        peer.sendTo("127.0.0.1", readerPort, bytes);
        std::vector<std::string> list;
        return m_uid->readUID(list, nullptr);
    }

    TempFolder m_folder;
    HostRecorder m_recorder;
    IHardware* m_reader = nullptr;
    ItfCardReaderUID* m_uid = nullptr;
    std::vector<std::string> m_messages;
};

TEST_F(ReaderConfig, SectionIsChosenOnThreeLevels) {
    const std::uint16_t comidPort = freeUdpPort();
    const std::uint16_t selectedPort = comidPort + 1;
    const std::uint16_t namedPort = comidPort + 2;
    writeStatic(udpSection("comid", comidPort, "select-section=selected\n") +
                udpSection("selected", selectedPort) + udpSection("named", namedPort));

    // 1. The device file names the section: select-section plays no part.
    writeDevice("[common]\nsection=named\n");
    ASSERT_TRUE(m_reader->initialize());
    m_reader->terminate();
    // 2. The device file names none (empty): select-section of [comid].
    writeDevice("[common]\nsection=\n");
    ASSERT_TRUE(m_reader->initialize());
    m_reader->terminate();
    // 3. Neither names one: [comid] itself, also with no device file at all.
    writeStatic(udpSection("comid", comidPort, "select-section=\n") +
                udpSection("selected", selectedPort));
    std::remove(m_folder.file("config/devices/hardware_COMID.ini").c_str());
    ASSERT_TRUE(m_reader->initialize());
    m_reader->terminate();

    const auto opened = [](std::uint16_t port) {
        return "opened udp [" + std::to_string(port) + "] [] -> 0";
    };
    EXPECT_EQ(opens(), (std::vector<std::string>{opened(namedPort), opened(selectedPort),
                                                 opened(comidPort)}));
}

TEST_F(ReaderConfig, OnlyLowerCaseComSelectsTheSerialPort) {
    struct Case {
        const char* typeLine;
        const char* kind;
    };
    for (const Case c :
         {Case{"", "serial"}, Case{"type=com\n", "serial"}, Case{"type=COM\n", "udp"},
          Case{"type=udp\n", "udp"}, Case{"type=com1\n", "udp"}}) {
        writeStatic(std::string("[comid]\n") + c.typeLine + "port=/nonexistent/reader\n");
        m_recorder.clear();
        EXPECT_FALSE(m_reader->initialize());
        ASSERT_EQ(opens().size(), 1U) << c.typeLine;
        EXPECT_EQ(opens()[0].compare(7, std::strlen(c.kind), c.kind), 0)
            << c.typeLine << " gave " << opens()[0];
    }
}

TEST_F(ReaderConfig, OpenOutcomesDecideWhatStaysDesignated) {
    UdpPeer occupant;  // holds a port, so binding it is refused by the OS
    struct Case {
        std::string section;
        int sign;         // of the open result
        bool designated;  // a transport stays designated (terminate_impl closes it)
    };
    const std::vector<Case> cases{
        {"type=com\nport=0\n", -1, false},
        {"type=com\nport=/nonexistent/reader\n", 1, true},
        {"type=com\nport=/nonexistent/reader\nparam=9600,X\n", -1, false},
        {"type=udp\nport=not-a-port\n", -1, false},
        {"type=udp\nport=" + std::to_string(occupant.port()) + "\n", 1, true},
        {"type=udp\nport=" + std::to_string(freeUdpPort()) + "\n", 0, true},
    };
    for (const Case& c : cases) {
        writeStatic("[comid]\n" + c.section);
        m_recorder.clear();
        EXPECT_EQ(m_reader->initialize(), c.sign == 0) << c.section;
        ASSERT_EQ(opens().size(), 1U) << c.section;
        const int result = std::stoi(opens()[0].substr(opens()[0].rfind(' ') + 1));
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.section << opens()[0];

        m_recorder.clear();
        m_reader->terminate_impl();  // what a host sees of m_comm
        EXPECT_EQ(m_recorder.count("closed"), c.designated ? 1 : 0) << c.section;
        m_reader->setInitialized(false);
    }
}

TEST_F(ReaderConfig, TerminateClosesTheDesignatedTransportEachTime) {
    m_reader->terminate_impl();  // nothing designated yet: nothing to do
    EXPECT_TRUE(m_recorder.lines().empty());

    writeStatic(udpSection("comid", freeUdpPort()));
    ASSERT_TRUE(m_reader->initialize());
    m_recorder.clear();
    m_reader->terminate_impl();
    m_reader->terminate_impl();
    EXPECT_EQ(m_recorder.lines(), (std::vector<std::string>{"closed open", "closed idle"}));
    m_reader->setInitialized(false);
}

TEST_F(ReaderConfig, BinaryPositionsAreCheckedAgainstMaxLength) {
    struct Case {
        const char* maxLength;
        const char* serials;
        bool accepted;
    };
    for (const Case c : {Case{"8", "3|4|5|6", true}, Case{"8", "7", true}, Case{"8", "8", false},
                         Case{"8", "-1", false}, Case{"-5", "3", false}, Case{"4000", "2047", true},
                         Case{"4000", "2048", false}, Case{"0", "99|-1|junk", true}}) {
        writeStatic(udpSection(
            "comid", freeUdpPort(),
            std::string("max-length=") + c.maxLength + "\nnumber-serials=" + c.serials + "\n"));
        m_messages.clear();
        const bool ok = m_reader->initialize();
        EXPECT_EQ(ok, c.accepted) << c.maxLength << " " << c.serials;
        EXPECT_EQ(m_messages.size(), c.accepted ? 0U : 1U) << c.maxLength << " " << c.serials;
        m_reader->terminate();
    }
}

TEST_F(ReaderConfig, RefusedPositionIsReportedOnceWhileThePortIsOpenThenClosed) {
    writeStatic(udpSection("comid", freeUdpPort(), "max-length=8\nnumber-serials=3|9|5|10\n"));
    EXPECT_FALSE(m_reader->initialize());
    ASSERT_EQ(m_messages, std::vector<std::string>{kUtf8BadPosition});
    // The message comes while the transport is open; it is closed right after.
    const std::vector<std::string> events = m_recorder.lines();
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[0].substr(0, 12), "opened udp [");
    EXPECT_EQ(events[1], std::string("message ") + kUtf8BadPosition);
    EXPECT_EQ(events[2], "closed open");
    // Nothing stays designated.
    m_recorder.clear();
    m_reader->terminate_impl();
    EXPECT_TRUE(m_recorder.lines().empty());
}

TEST_F(ReaderConfig, ConfigurationMessageFollowsTheHostsLanguage) {
    m_folder.write("config/lang/en.ini",
                   "[.\\hardware_COMID.cpp]\n110=Bad position!\n362=Done!\n363=Failed!\n");
    writeStatic(udpSection("comid", freeUdpPort(), "max-length=8\nnumber-serials=8\n"));
    g_enableTranslate = 1;
    EXPECT_FALSE(m_reader->initialize());
    g_enableTranslate = 0;
    g_systemLanguageCode = kutility::kCodePageGbk;
    EXPECT_FALSE(m_reader->initialize());
    EXPECT_EQ(m_messages, (std::vector<std::string>{
                              "Bad position!",
                              kutility::convertCodePage(kUtf8BadPosition, kutility::kCodePageUtf8,
                                                        kutility::kCodePageGbk)}));
}

TEST_F(ReaderConfig, EachInitialisationTakesThePositionsAfresh) {
    UdpPeer device;
    const std::uint16_t port = freeUdpPort();
    const std::string record("\x00\x01\x02\x03\x04\x05\x06\x07", 8);
    const std::string settings =
        "param=127.0.0.1:" + std::to_string(device.port()) + "\ntimeouts=2000\nmax-length=8\n";

    writeStatic(udpSection("comid", port, settings + "number-serials=3|4\n"));
    ASSERT_TRUE(m_reader->initialize());
    EXPECT_EQ(readFrom(device, port, record), "0000000772");  // 0x0304
    m_reader->terminate();

    writeStatic(udpSection("comid", port, settings + "number-serials=5|6\n"));
    ASSERT_TRUE(m_reader->initialize());
    EXPECT_EQ(readFrom(device, port, record), "0000001286");  // 0x0506
    m_reader->terminate();
}

TEST_F(ReaderConfig, ReaderTakesItsSettingsFromTheChosenSection) {
    UdpPeer device;
    const std::uint16_t port = freeUdpPort();
    writeDevice("[common]\nsection=stx\n");
    writeStatic("[comid]\ntype=com\n" +
                udpSection("stx", port,
                           "param=127.0.0.1:" + std::to_string(device.port()) +
                               "\nfix-length=12\neffstr-begin=1\neffstr-end=11\n"
                               "pos-values=0:0x02|11:0x03\ntimeouts=2000\n"));
    ASSERT_TRUE(m_reader->initialize());
    EXPECT_EQ(readFrom(device, port,
                       "\x02"
                       "0012345678"
                       "\x03"),
              "0012345678");
    EXPECT_EQ(readFrom(device, port,
                       "\x02"
                       "0012345678"
                       "\x04"),
              "");
    m_reader->terminate();
}

#if !defined(_WIN32)
TEST_F(ReaderConfig, SerialReaderOpensItsPortAndReadsInTextModeByDefault) {
    testing_support::PtyPair device;
    writeStatic("[comid]\nport=" + device.slavePath() + "\n");
    ASSERT_TRUE(m_reader->initialize());
    EXPECT_EQ(opens(),
              std::vector<std::string>{"opened serial [" + device.slavePath() + "] [] -> 0"});
    device.send("12345678\r\n");
    std::vector<std::string> list;
    EXPECT_EQ(m_uid->readUID(list, nullptr), "0012345678");
    m_reader->terminate();
    EXPECT_TRUE(device.slaveClosed(2000));
}
#endif

// Result texts: a fresh module per test, so each sees the table built at its first call.
TEST_F(ReaderConfig, ResultTextsOnAGbkHostAreTheLiterals) {
    g_systemLanguageCode = kutility::kCodePageGbk;
    EXPECT_EQ(m_reader->getErrorInfo(0), kGbkSuccess);
    EXPECT_EQ(m_reader->getErrorInfo(99), kGbkOtherError);
    for (const int code : {1, -1, 98, 100, INT_MIN, INT_MAX}) {
        EXPECT_EQ(m_reader->getErrorInfo(code), kGbkOtherError) << code;
    }
}

TEST_F(ReaderConfig, ResultTextsAreSettledAtTheFirstCall) {
    EXPECT_EQ(m_reader->getErrorInfo(0), kUtf8Success);
    EXPECT_EQ(m_reader->getErrorInfo(12), kUtf8OtherError);
    // Later changes of the language settings leave the answers as they were.
    g_systemLanguageCode = kutility::kCodePageGbk;
    g_enableTranslate = 1;
    EXPECT_EQ(m_reader->getErrorInfo(0), kUtf8Success);
    EXPECT_EQ(m_reader->getErrorInfo(99), kUtf8OtherError);
    // A caller changing its copy changes nothing.
    std::string copy = m_reader->getErrorInfo(0);
    copy += "!";
    EXPECT_EQ(m_reader->getErrorInfo(0), kUtf8Success);
}

TEST_F(ReaderConfig, ResultTextsComeFromTheCatalogueWhenTranslating) {
    m_folder.write("config/lang/en.ini",
                   "[.\\hardware_COMID.cpp]\n110=Bad position!\n362=Done!\n363=Failed!\n");
    g_enableTranslate = 1;
    EXPECT_EQ(m_reader->getErrorInfo(0), "Done!");
    EXPECT_EQ(m_reader->getErrorInfo(5), "Failed!");
    // Translated once: an edited catalogue is not read again in this module's lifetime.
    m_folder.write("config/lang/en.ini", "[.\\hardware_COMID.cpp]\n362=Other!\n363=Other!\n");
    EXPECT_EQ(m_reader->getErrorInfo(0), "Done!");
    EXPECT_EQ(m_reader->getErrorInfo(99), "Failed!");
}

}  // namespace
