// The serial transport on Windows: the OS's refusals, and reads from a real port (the port
// texts are in test_serial_settings.cpp, with every platform's).
// The port is named by COMID_TEST_SERIAL_PORT; tests/wine_serial_device.py sets it under Wine,
// where it maps a COM port to a pseudo-terminal and plays the device behind it, which the test
// directs with command lines written to the port. Without such a port those tests skip.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "com_communicator.h"
#include "hardware_mgr.h"
#include "host_recorder.h"
#include "interrupt_fixture.h"
#include "message_cutter.h"
#include "profile.h"
#include "read_text.h"
#include "temp_folder.h"
#include "test_platform.h"

namespace {

using std::chrono::milliseconds;
using testing_support::readText;
using Clock = std::chrono::steady_clock;

// Liveness bound: a read that should end long before its own time-out or gap ends within this.
constexpr milliseconds kPrompt{4000};

TEST(SerialRefusals, AnswerTheWindowsErrorCode) {
    testing_support::TempFolder folder;
    const std::string notAPort = folder.write("file.txt", "no port");
    const struct {
        std::string port;
        int expected;  // 0: any positive code
    } cases[] = {
        {"COM250", ERROR_FILE_NOT_FOUND},  // no such port
        {notAPort, 0},                     // a file: opens, but takes no line settings
    };
    COMCommunicator comm;
    for (const auto& c : cases) {
        const int answer = comm.open(c.port, "");
        if (c.expected != 0) {
            EXPECT_EQ(answer, c.expected) << c.port;
        } else {
            EXPECT_GT(answer, 0) << c.port;
        }
        EXPECT_FALSE(comm.isOpen()) << c.port;
        MsgBuffer buffer;
        EXPECT_EQ(comm.read(buffer, 10), 0) << c.port;
    }
}

// The port of COMID_TEST_SERIAL_PORT and the device behind it.
class RealPort {
public:
    static std::string name() {
        const char* port = std::getenv("COMID_TEST_SERIAL_PORT");
        return port != nullptr ? port : "";
    }
    static constexpr const char* kSkipReason =
        "no port to test on: COMID_TEST_SERIAL_PORT names none (tests/wine_serial_device.py "
        "sets it under Wine)";

    // Has the device send each piece in turn, pausing `pause` ms before it.
    struct Piece {
        int pause;
        std::string bytes;
    };
    static void deviceSends(COMCommunicator& comm, const std::vector<Piece>& pieces) {
        static const char kHex[] = "0123456789abcdef";
        std::string command = "send";
        for (const Piece& piece : pieces) {
            if (piece.pause > 0) {
                command += " +" + std::to_string(piece.pause);
            }
            command += ' ';
            for (unsigned char c : piece.bytes) {
                command += kHex[c >> 4];
                command += kHex[c & 0xF];
            }
        }
        command += '\n';
        ASSERT_EQ(comm.write(command.data(), static_cast<int>(command.size())),
                  static_cast<int>(command.size()));
    }
};

class SerialPort : public ::testing::Test, protected RealPort {
protected:
    void SetUp() override {
        if (name().empty()) {
            GTEST_SKIP() << kSkipReason;
        }
    }
    void open(const std::string& param) { ASSERT_EQ(m_comm.open(name(), param), 0) << param; }

    COMCommunicator m_comm;
};

TEST_F(SerialPort, AMessageInPiecesComesBackWhole) {
    open("9600,N,8,1,gap=100");
    deviceSends(m_comm, {{0, "0012"}, {10, "3456"}, {10, "78\r\n"}});
    EXPECT_EQ(readText(m_comm, 3000), "0012345678\r\n");
}

TEST_F(SerialPort, SilenceLongerThanTheGapEndsTheRead) {
    open("9600,N,8,1,gap=30");
    deviceSends(m_comm, {{0, "first"}, {300, "second"}});
    EXPECT_EQ(readText(m_comm, 3000), "first");
    EXPECT_EQ(readText(m_comm, 3000), "second");
}

// The end byte or the length ends a read at once, long before the gap would; what came behind
// starts the next message.
TEST_F(SerialPort, EndByteAndLengthEndAReadAtOnceAndKeepTheRest) {
    const struct {
        const char* param;
        std::string sent, first, second;
    } cases[] = {
        {"9600,N,8,1,gap=10000,end=03",
         "\x02"
         "12\x03"
         "34\x03",
         "\x02"
         "12\x03",
         "34\x03"},
        {"9600,N,8,1,gap=10000,len=4", "ABCDEFGH", "ABCD", "EFGH"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        open(c.param);
        deviceSends(m_comm, {{0, c.sent}});
        const auto start = Clock::now();
        EXPECT_EQ(readText(m_comm, 3000), c.first);
        EXPECT_EQ(readText(m_comm, 3000), c.second);
        EXPECT_LT(Clock::now() - start, kPrompt);
    }
}

TEST_F(SerialPort, NothingArrivingAnswersZeroAfterTheTimeOut) {
    open("");
    const auto start = Clock::now();
    EXPECT_EQ(readText(m_comm, 300), "<none>");
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, milliseconds(250));
    EXPECT_LT(waited, kPrompt);
}

TEST_F(SerialPort, TakesTheLineSettingsOfEveryParameterText) {
    for (const char* param : {"9600,N,8,1", "19200,E,7,1", "4800,O,7,2", "1200,M,8,1", "1200,S,8,1",
                              "300,N,5,1.5", "115200,N,8,2"}) {
        open(param);
        deviceSends(m_comm, {{0, "ok"}});
        EXPECT_EQ(readText(m_comm, 3000), "ok") << param;
    }
}

TEST_F(SerialPort, KeepsOutOtherOpeners) {
    open("");
    COMCommunicator other;
    const int answer = other.open(name(), "");
    if (answer == 0 && testing_support::runningUnderWine()) {
        GTEST_SKIP() << "Wine lets a second handle open a COM port";
    }
    EXPECT_EQ(answer, ERROR_ACCESS_DENIED);
    m_comm.close();
    EXPECT_EQ(other.open(name(), ""), 0);
}

TEST_F(SerialPort, ADeviceGoneFailsAtOnceAndStaysFailed) {
    open("");
    const std::string hangup = "hangup\n";
    ASSERT_EQ(m_comm.write(hangup.data(), static_cast<int>(hangup.size())),
              static_cast<int>(hangup.size()));
    const auto start = Clock::now();
    MsgBuffer buffer;
    const int failed = m_comm.read(buffer, 20000);
    EXPECT_LT(failed, 0);
    EXPECT_LT(Clock::now() - start, kPrompt);
    EXPECT_EQ(m_comm.read(buffer, 20000), failed);
    EXPECT_LT(m_comm.write("x", 1), 0);
    EXPECT_TRUE(m_comm.isOpen());
    // The port is back with a new device behind it.
    m_comm.close();
    open("");
    deviceSends(m_comm, {{0, "back"}});
    EXPECT_EQ(readText(m_comm, 3000), "back");
}

// The reader still holds its port when the host unloads the module: the port is closed while
// the loader holds its lock, where starting or joining a thread would hang the unload.
TEST_F(SerialPort, AnOpenPortIsClosedWhileTheModuleUnloads) {
    testing_support::TempFolder folder;
    folder.write("config/static.ini", "[comid]\ntype=com\nport=" + name() + "\n");
    kutility::setBaseFolder(folder.path());
    CHardwareMgr& manager = *CHardwareMgr::Instance();
    std::string error;
    ASSERT_EQ(manager.loadModule(testing_support::builtModulePath(), &error), 0) << error;
    IHardware* reader = manager.moduleHardware("hardware_COMID").at(0);
    testing_support::HostRecorder recorder;
    EXPECT_TRUE(reader->initialize());
    const auto start = Clock::now();
    EXPECT_EQ(manager.unloadModule("hardware_COMID", &error), 0) << error;
    EXPECT_LT(Clock::now() - start, kPrompt);
    kutility::setBaseFolder(".");
    EXPECT_EQ(recorder.count("closed open"), 1);
    open("");  // the port is free again
}

class SerialInterrupt : public testing_support::Interrupt, protected RealPort {
protected:
    void SetUp() override {
        if (name().empty()) {
            GTEST_SKIP() << kSkipReason;
        }
    }
};

TEST_F(SerialInterrupt, EndsAWaitAndLaterOnesUntilCleared) {
    COMCommunicator comm;
    ASSERT_EQ(comm.open(name(), ""), 0);
    MsgBuffer buffer;
    EXPECT_LT(interruptedAfterAWhile([&] { EXPECT_EQ(comm.read(buffer, kLongTimeoutMs), 0); }),
              kPrompt);
    const auto start = Clock::now();
    EXPECT_EQ(comm.read(buffer, kLongTimeoutMs), 0);
    EXPECT_LT(Clock::now() - start, kPrompt);

    kutility::clearInterrupt();
    deviceSends(comm, {{0, "after"}});
    EXPECT_EQ(readText(comm, 3000), "after");
}

// "00123" cut by the interrupt is no card: a message that had not ended is dropped.
TEST_F(SerialInterrupt, AMessageCutByTheInterruptIsDroppedNotDelivered) {
    COMCommunicator comm;
    ASSERT_EQ(comm.open(name(), "9600,N,8,1,gap=20000,end=0A"), 0);
    testing_support::HostRecorder recorder;
    deviceSends(comm, {{0, "00123"}});
    MsgBuffer buffer;
    EXPECT_LT(interruptedAfterAWhile([&] { EXPECT_EQ(comm.read(buffer, kLongTimeoutMs), 0); }),
              kPrompt);
    EXPECT_EQ(buffer.length, 0);
    EXPECT_EQ(recorder.count(std::string("dropped ") + kutility::drop_reason::kInterrupted), 1);
    EXPECT_EQ(recorder.count("received"), 0);

    kutility::clearInterrupt();
    deviceSends(comm, {{0, "0045\n"}});
    EXPECT_EQ(readText(comm, 3000), "0045\n");
}

}  // namespace
