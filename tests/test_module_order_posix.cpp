// The order in which the module, loaded as a host loads it, reads its keys, opens its transport,
// examines the pieces of number-serials and reads "is-bcd": every profile lookup and every
// piece it reads is recorded (profile_spy.h), among the transport's open and close and the
// operator's message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "communicator.h"
#include "loaded_reader.h"
#include "profile_spy.h"
#include "temp_folder.h"
#include "udp_peer.h"
#include "uibase.h"

namespace {

using testing_support::LoadedReader;
using testing_support::noteCall;
using testing_support::recordedCalls;
using testing_support::TempFolder;

const std::string kDeviceFile = ".\\config\\devices\\hardware_COMID.ini";
const std::string kStaticIni = ".\\config\\static.ini";

std::string text(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& fallback = "") {
    return "text " + file + " [" + section + "] " + key + " \"" + fallback + "\" 1024";
}

std::string integer(const std::string& section, const std::string& key, int fallback = 0) {
    return "int " + kStaticIni + " [" + section + "] " + key + " " + std::to_string(fallback);
}

std::string pairs(const std::string& section, const std::string& key) {
    return "pairs " + kStaticIni + " [" + section + "] " + key;
}

// Keys 3 to 12, read before the open.
std::vector<std::string> keysBeforeTheOpen(const std::string& section) {
    return {text(kStaticIni, section, "type", "com"),
            text(kStaticIni, section, "port", "1"),
            text(kStaticIni, section, "param"),
            text(kStaticIni, section, "readcmd"),
            integer(section, "effstr-begin"),
            integer(section, "effstr-end"),
            integer(section, "fix-length"),
            integer(section, "end-by-enter"),
            pairs(section, "pos-values"),
            integer(section, "timeouts", 200)};
}

// Keys 13 to 15, read only after a successful open.
std::vector<std::string> keysAfterTheOpen(const std::string& section) {
    return {integer(section, "max-length"), integer(section, "min-length"),
            text(kStaticIni, section, "number-serials")};
}

// The settings beyond the described keys, read last.
std::vector<std::string> additionalKeys(const std::string& section) {
    return {text(kStaticIni, section, "check"), integer(section, "check-from"),
            integer(section, "check-at"),       integer(section, "check-hex"),
            pairs(section, "byte-values"),      integer(section, "strict-bcd"),
            integer(section, "hex-number"),     integer(section, "decimal-number"),
            integer(section, "number-length"),  integer(section, "number-max-length")};
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Notes what the transports do, where it falls among the recorded calls.
class NotingObserver : public kutility::TransportObserver {
public:
    NotingObserver() : m_previous(kutility::setTransportObserver(this)) {}
    ~NotingObserver() override { kutility::setTransportObserver(m_previous); }
    NotingObserver(const NotingObserver&) = delete;
    NotingObserver& operator=(const NotingObserver&) = delete;

    void opened(const ICommunicator&, const std::string& port, const std::string& param,
                int result) override {
        noteCall("open " + port + " [" + param + "] -> " + std::to_string(result));
    }
    void closed(const ICommunicator&, bool wasOpen) override {
        if (wasOpen) {
            noteCall("close");
        }
    }
    void received(const ICommunicator&, const char*, std::size_t count) override {
        noteCall("received " + std::to_string(count));
    }

private:
    kutility::TransportObserver* m_previous;
};

class ModuleOrder : public ::testing::Test {
protected:
    void SetUp() override {
        uibase::setMessageBoxHandler([](const char*, unsigned, unsigned) {
            noteCall("message");
            return 0;
        });
    }
    void TearDown() override { uibase::setMessageBoxHandler(nullptr); }

    // The reader's section [reader], named by the device file, on a free UDP port.
    std::string readerSection(const std::string& extra) {
        m_folder.write("config/devices/hardware_COMID.ini", "[common]\nsection=reader\n");
        m_folder.write("config/static.ini", "[reader]\ntype=udp\nport=" + m_port + "\n" + extra);
        return "open " + m_port + " [] -> 0";
    }

    TempFolder m_folder;
    const std::string m_port = std::to_string(testing_support::freeUdpPort());
    NotingObserver m_observer;
    LoadedReader m_reader{m_folder.path()};
};

TEST_F(ModuleOrder, ReadsEachKeyInTurnAndOpensBetweenTimeoutsAndMaxLength) {
    const std::string opened = readerSection("max-length=8\nnumber-serials=3|4|5|6\n");
    testing_support::startCallRecord();
    ASSERT_TRUE(m_reader.initialize());
    EXPECT_EQ(recordedCalls(),
              joined({{text(kDeviceFile, "common", "section")},
                      keysBeforeTheOpen("reader"),
                      {opened},
                      keysAfterTheOpen("reader"),
                      {"GetInt \"3\"", "GetInt \"4\"", "GetInt \"5\"", "GetInt \"6\""},
                      additionalKeys("reader")}));
    m_reader.terminate();
}

TEST_F(ModuleOrder, SelectSectionIsReadOnlyWhenTheDeviceFileNamesNone) {
    m_folder.write("config/devices/hardware_COMID.ini", "[common]\nsection=\n");
    m_folder.write("config/static.ini",
                   "[comid]\nselect-section=chosen\n[chosen]\ntype=udp\nport=" + m_port + "\n");
    testing_support::startCallRecord();
    ASSERT_TRUE(m_reader.initialize());
    EXPECT_EQ(recordedCalls(), joined({{text(kDeviceFile, "common", "section"),
                                        text(kStaticIni, "comid", "select-section")},
                                       keysBeforeTheOpen("chosen"),
                                       {"open " + m_port + " [] -> 0"},
                                       keysAfterTheOpen("chosen"),
                                       additionalKeys("chosen")}));
    m_reader.terminate();
}

TEST_F(ModuleOrder, AFailedOpenEndsTheReads) {
    m_folder.write("config/static.ini", "[comid]\ntype=udp\nport=not-a-port\n");
    testing_support::startCallRecord();
    EXPECT_FALSE(m_reader.initialize());
    EXPECT_EQ(recordedCalls(), joined({{text(kDeviceFile, "common", "section"),
                                        text(kStaticIni, "comid", "select-section")},
                                       keysBeforeTheOpen("comid"),
                                       {"open not-a-port [] -> -1"}}));
}

TEST_F(ModuleOrder, ThePieceAfterARefusedOneIsNeverExamined) {
    const std::string opened = readerSection("max-length=8\nnumber-serials=3|9|5\n");
    testing_support::startCallRecord();
    EXPECT_FALSE(m_reader.initialize());
    // The message while the transport is open, then the close; nothing is read any more.
    EXPECT_EQ(recordedCalls(), joined({{text(kDeviceFile, "common", "section")},
                                       keysBeforeTheOpen("reader"),
                                       {opened},
                                       keysAfterTheOpen("reader"),
                                       {"GetInt \"3\"", "GetInt \"9\"", "message", "close"}}));
}

TEST_F(ModuleOrder, IsBcdIsReadAtEachBinaryCardWithinMaxLength) {
    readerSection("max-length=8\nnumber-serials=0\n");
    ASSERT_TRUE(m_reader.initialize());
    testing_support::UdpPeer device;
    const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(m_port));
    const std::string isBcd = integer("reader", "is-bcd");

    testing_support::startCallRecord();
    for (const char* record : {"12345678", "87654321", "123456789"}) {
        device.sendTo("127.0.0.1", port, record);
        m_reader.read();
    }
    // Read after the length check, before the record is taken apart: not for a record longer
    // than max-length.
    EXPECT_EQ(recordedCalls(),
              (std::vector<std::string>{"received 8", isBcd, "received 8", isBcd, "received 9"}));
    m_reader.terminate();
}

TEST_F(ModuleOrder, TextModeReadsNothingAtACard) {
    readerSection("end-by-enter=1\n");
    ASSERT_TRUE(m_reader.initialize());
    testing_support::UdpPeer device;
    device.sendTo("127.0.0.1", static_cast<std::uint16_t>(std::stoi(m_port)), "42\r\n");
    testing_support::startCallRecord();
    EXPECT_EQ(m_reader.read(), "0000000042");
    EXPECT_EQ(recordedCalls(), std::vector<std::string>{"received 4"});
    m_reader.terminate();
}

}  // namespace
