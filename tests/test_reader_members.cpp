// What initialisation leaves in the reader's members where no outside effect shows it.
#include <gtest/gtest.h>

#include "host_recorder.h"
#include "profile.h"
#include "temp_folder.h"
#include "test_reader.h"
#include "udp_peer.h"
#include "uibase.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "profile_spy.h"
#include "pty_pair.h"
#endif

namespace {

using testing_support::freeUdpPort;
using testing_support::HostRecorder;
using testing_support::TempFolder;
using testing_support::TestReader;

// Counts the reader's calls of its own getDeviceUniqueID.
class CountingReader : public TestReader {
public:
    std::string getDeviceUniqueID(bool refresh) override {
        if (refresh) {
            ++refreshes;
        }
        return TestReader::getDeviceUniqueID(refresh);
    }
    int refreshes = 0;
};

class ReaderMembers : public ::testing::Test {
protected:
    void SetUp() override {
        kutility::setBaseFolder(m_folder.path());
        m_reader.setDeviceKey("hardware_COMID");
        // Configuration errors tell the operator; here the test is the operator (on Windows
        // a real message box would stay open behind the test).
        uibase::setMessageBoxHandler([](const char*, unsigned, unsigned) { return 0; });
    }
    void TearDown() override {
        m_reader.terminate_impl();
        uibase::setMessageBoxHandler(nullptr);
        kutility::setBaseFolder(".");
    }
    void writeStatic(const std::string& content) const {
        m_folder.write("config/static.ini", content);
    }

    TempFolder m_folder;
    CountingReader m_reader;
};

TEST_F(ReaderMembers, FailedOpenKeepsWhatOnlyASuccessfulOpenReads) {
    const std::string port = std::to_string(freeUdpPort());
    writeStatic("[comid]\ntype=udp\nport=" + port +
                "\ntimeouts=300\nmax-length=8\nmin-length=6\nnumber-serials=3|4|5|6\n");
    ASSERT_TRUE(m_reader.initialize_impl());
    EXPECT_EQ(m_reader.refreshes, 1);
    m_reader.terminate_impl();

    // Refused by the OS everywhere: a port that another socket holds (Wine binds an address
    // that no interface carries, so such an address would not do).
    const testing_support::UdpPeer holder("127.0.0.1");
    const std::string busyPort = "127.0.0.1:" + std::to_string(holder.port());
    for (const std::string& badPort : {std::string("not-a-port"), busyPort}) {
        writeStatic("[comid]\ntype=udp\nport=" + badPort +
                    "\ntimeouts=450\neffstr-begin=2\nreadcmd=02\nmax-length=0\nmin-length=0\n"
                    "number-serials=7\n");
        EXPECT_FALSE(m_reader.initialize_impl()) << badPort;
        // Keys read before the open take their new values...
        EXPECT_EQ(m_reader.timeout(), 450);
        EXPECT_EQ(m_reader.effBegin(), 2);
        EXPECT_EQ(m_reader.readCmd(), "02");
        // ...those read after it keep the old ones.
        EXPECT_EQ(m_reader.maxLength(), 8);
        EXPECT_EQ(m_reader.minLength(), 6);
        EXPECT_EQ(m_reader.serialIndexes(), (std::vector<int>{3, 4, 5, 6}));
        EXPECT_EQ(m_reader.refreshes, 1) << "no device id asked for after a failed open";
    }
    // A malformed port text drops the transport; an OS refusal keeps it designated.
    writeStatic("[comid]\ntype=udp\nport=not-a-port\n");
    EXPECT_FALSE(m_reader.initialize_impl());
    EXPECT_EQ(m_reader.active(), nullptr);
    writeStatic("[comid]\ntype=udp\nport=" + busyPort + "\n");
    EXPECT_FALSE(m_reader.initialize_impl());
    EXPECT_EQ(m_reader.active(), m_reader.udpTransport());
}

TEST_F(ReaderMembers, RefusedPositionKeepsThoseBeforeIt) {
    writeStatic("[comid]\ntype=udp\nport=" + std::to_string(freeUdpPort()) +
                "\nmax-length=8\nnumber-serials=3|9|5\n");
    EXPECT_FALSE(m_reader.initialize_impl());
    EXPECT_EQ(m_reader.serialIndexes(), std::vector<int>{3});
    EXPECT_EQ(m_reader.active(), nullptr);
    EXPECT_EQ(m_reader.refreshes, 1);
}

TEST_F(ReaderMembers, PositionsAreKeptWhenMaxLengthIsZero) {
    const std::string port = std::to_string(freeUdpPort());
    writeStatic("[comid]\ntype=udp\nport=" + port + "\nmax-length=8\nnumber-serials=1|2\n");
    ASSERT_TRUE(m_reader.initialize_impl());
    m_reader.terminate_impl();
    writeStatic("[comid]\ntype=udp\nport=" + port + "\nnumber-serials=5|junk|-3\n");
    ASSERT_TRUE(m_reader.initialize_impl());
    EXPECT_EQ(m_reader.maxLength(), 0);
    EXPECT_EQ(m_reader.serialIndexes(), (std::vector<int>{1, 2}));
    EXPECT_EQ(m_reader.refreshes, 2);
}

TEST_F(ReaderMembers, PosValuesAreReadIntoTheMap) {
    writeStatic("[comid]\ntype=udp\nport=" + std::to_string(freeUdpPort()) +
                "\npos-values=0:2|11:0x03|5:-1\n");
    ASSERT_TRUE(m_reader.initialize_impl());
    EXPECT_EQ(m_reader.posValues(), (std::map<int, int>{{0, 2}, {5, -1}, {11, 3}}));
}

TEST_F(ReaderMembers, ExtraArgumentOfReadUidHasNoEffect) {
    const std::uint16_t port = freeUdpPort();
    writeStatic("[comid]\ntype=udp\nport=" + std::to_string(port) + "\nend-by-enter=1\n");
    ASSERT_TRUE(m_reader.initialize_impl());
    testing_support::UdpPeer device;
    for (const char* extra : {static_cast<const char*>(nullptr), "", "anything at all"}) {
        device.sendTo("127.0.0.1", port, " 9876");
        device.sendTo("127.0.0.1", port, "5432\r\n");
        std::vector<std::string> list;
        EXPECT_EQ(m_reader.readUID(list, extra), "0098765432");
        ASSERT_EQ(list.size(), 10U);
        EXPECT_EQ(list[4], "0098765432");
    }
}

#if !defined(_WIN32)
TEST_F(ReaderMembers, EveryKeyAbsentGivesTheDefaults) {
    // The default port "1" is the first built-in serial port; never touch a real one.
    const int fd = ::open("/dev/ttyS0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        serial_struct info{};
        const bool real = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
        ::close(fd);
        if (real) {
            GTEST_SKIP() << "this machine has a real COM1 (/dev/ttyS0)";
        }
    }
    HostRecorder recorder;
    EXPECT_FALSE(m_reader.initialize_impl());
    ASSERT_EQ(recorder.matching("opened").size(), 1U);
    EXPECT_EQ(recorder.matching("opened")[0].substr(0, 22), "opened serial [1] [] -");
    EXPECT_EQ(m_reader.section(), "comid");
    EXPECT_EQ(m_reader.type(), "com");
    EXPECT_EQ(m_reader.timeout(), 200);
    EXPECT_EQ(m_reader.active(), m_reader.serialTransport());
}

// Each member takes its value as its key is read: a lookup that fails part-way (out of memory)
// leaves the ones read before it new and the others as they were.
TEST_F(ReaderMembers, AFailurePartWayLeavesTheMembersReadBeforeItNew) {
    const std::string port = std::to_string(freeUdpPort());
    writeStatic("[comid]\ntype=udp\nport=" + port +
                "\nreadcmd=01\neffstr-begin=1\neffstr-end=2\nfix-length=3\nend-by-enter=1\n"
                "timeouts=300\n");
    ASSERT_TRUE(m_reader.initialize_impl());
    m_reader.terminate_impl();
    writeStatic("[comid]\ntype=udp\nport=" + port +
                "\nreadcmd=05\neffstr-begin=11\neffstr-end=12\nfix-length=13\nend-by-enter=0\n"
                "timeouts=400\n");
    testing_support::failNextLookupOf("fix-length");
    EXPECT_THROW(m_reader.initialize_impl(), std::bad_alloc);
    EXPECT_EQ(m_reader.readCmd(), "05");
    EXPECT_EQ(m_reader.effBegin(), 11);
    EXPECT_EQ(m_reader.effEnd(), 12);
    EXPECT_EQ(m_reader.fixLength(), 3);
    EXPECT_EQ(m_reader.endByEnter(), 1);
    EXPECT_EQ(m_reader.timeout(), 300);
}

TEST_F(ReaderMembers, OnlyAPortGivenGivesTheOtherDefaults) {
    testing_support::PtyPair device;
    writeStatic("[comid]\nport=" + device.slavePath() + "\n");
    ASSERT_TRUE(m_reader.initialize_impl());
    EXPECT_EQ(m_reader.type(), "com");
    EXPECT_EQ(m_reader.active(), m_reader.serialTransport());
    EXPECT_EQ(m_reader.timeout(), 200);
    for (const int value : {m_reader.maxLength(), m_reader.minLength(), m_reader.effBegin(),
                            m_reader.effEnd(), m_reader.fixLength(), m_reader.endByEnter()}) {
        EXPECT_EQ(value, 0);
    }
    EXPECT_TRUE(m_reader.readCmd().empty());
    EXPECT_TRUE(m_reader.posValues().empty());
    EXPECT_TRUE(m_reader.serialIndexes().empty());
    // Text mode, neither path: the first read is the message.
    device.send(" 4711 ");
    std::vector<std::string> list;
    EXPECT_EQ(m_reader.readUID(list, nullptr), "0000004711");
}
#endif

}  // namespace
