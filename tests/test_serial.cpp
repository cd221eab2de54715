// The serial transport against a real pseudo-terminal: the test plays the device on the master
// side, the transport opens the slave side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "com_communicator.h"
#include "message_cutter.h"
#include "pty_pair.h"
#include "temp_folder.h"
#include "termios_spy.h"
#include "timeline.h"
#include "transport_recorder.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing_support::PtyPair;
using testing_support::Timeline;
using testing_support::TransportEvent;
using testing_support::TransportRecorder;
using Kind = testing_support::TransportEventKind;

// Liveness bound: a read that should end long before its own time-out or gap ends within this.
constexpr milliseconds kPrompt{5000};

// ---------------------------------------------------------------------------------------------
// Fixture: a pseudo-terminal, a transport and a recorder of what the transports report.

struct Reading {
    int answer = 0;
    std::string bytes;
    milliseconds took{0};
};

Reading readFrom(COMCommunicator& comm, int timeoutMs) {
    MsgBuffer buffer;
    buffer.length = -7;
    const auto start = steady_clock::now();
    Reading r;
    r.answer = comm.read(buffer, timeoutMs);
    r.took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    EXPECT_GE(buffer.length, 0);
    EXPECT_LE(buffer.length, MsgBuffer::kCapacity);
    if (r.answer > 0) {
        EXPECT_EQ(buffer.length, r.answer);
    } else {
        EXPECT_EQ(buffer.length, 0) << "a failed or empty read left a length";
    }
    if (buffer.length > 0) {
        r.bytes.assign(buffer.data, static_cast<std::size_t>(buffer.length));
    }
    return r;
}

class SerialTransport : public ::testing::Test {
protected:
    void TearDown() override { comm.close(); }

    void openPty(const std::string& param = "") {
        ASSERT_EQ(comm.open(pty.slavePath(), param), 0) << param;
    }
    Timeline::Step sendAt(int ms, std::string bytes) {
        return {milliseconds(ms), [this, bytes = std::move(bytes)] { pty.send(bytes); }};
    }
    // Sends and waits until the bytes reached the terminal (pty.holdSlave() first).
    void sendAndWait(const std::string& bytes) {
        pty.send(bytes);
        ASSERT_TRUE(pty.slaveHasInput(2000));
    }

    PtyPair pty;
    COMCommunicator comm;
    TransportRecorder recorder;
};

// ---------------------------------------------------------------------------------------------
// open

TEST_F(SerialTransport, OpenAnswersZeroNegativeOrTheOsError) {
    testing_support::TempFolder folder;
    const std::string plainFile = folder.write("not-a-terminal", "x");
    struct Case {
        std::string port;
        std::string param;
        int expected;
    };
    const Case cases[] = {
        {"", "", COMCommunicator::kMalformedPort},
        {"COM0", "", COMCommunicator::kMalformedPort},
        {"99999999999", "", COMCommunicator::kMalformedPort},
        {pty.slavePath(), "9600,X", COMCommunicator::kMalformedParameters},
        {pty.slavePath(), "9600,N,8,1,foo=1", COMCommunicator::kMalformedParameters},
        {pty.slavePath(), "len=0", COMCommunicator::kMalformedParameters},
        {folder.file("absent-tty"), "", ENOENT},
        {plainFile, "", ENOTTY},
        // A speed the platform cannot set is a settings error: no retry would help.
        {pty.slavePath(), "12345", COMCommunicator::kMalformedParameters},
        {pty.slavePath(), "", 0},
        {pty.slavePath(), "19200,E,7,1,gap=auto,end=0D", 0},
    };
    for (const Case& c : cases) {
        recorder.clear();
        EXPECT_EQ(comm.open(c.port, c.param), c.expected) << c.port << " / " << c.param;
        EXPECT_EQ(comm.isOpen(), c.expected == 0) << c.port << " / " << c.param;
        const std::vector<TransportEvent> opened = recorder.of(Kind::opened);
        ASSERT_EQ(opened.size(), 1U);
        EXPECT_EQ(opened[0].text, c.port);
        EXPECT_EQ(opened[0].param, c.param);
        EXPECT_EQ(opened[0].value, c.expected);
        comm.close();
    }
}

TEST_F(SerialTransport, OpenClosesTheOpenPortFirst) {
    PtyPair other;
    openPty();
    ASSERT_EQ(comm.open(other.slavePath(), "4800"), 0);
    EXPECT_TRUE(pty.slaveClosed(2000)) << "the first port is still held";
    EXPECT_EQ(comm.devicePath(), other.slavePath());
    EXPECT_EQ(comm.settings().baud, 4800);
    EXPECT_EQ(recorder.kinds(), (std::vector<Kind>{Kind::opened, Kind::closed, Kind::opened}));

    // A malformed text opens nothing, and the open port is closed all the same.
    EXPECT_LT(comm.open(pty.slavePath(), "fast"), 0);
    EXPECT_FALSE(comm.isOpen());
    EXPECT_TRUE(other.slaveClosed(2000));
}

TEST_F(SerialTransport, TakesThePortForItselfAndGivesItBack) {
    const int held = pty.holdSlave();
    openPty("4800,N,7,2");
    COMCommunicator second;
    EXPECT_EQ(second.open(pty.slavePath(), ""), EBUSY);
    EXPECT_FALSE(second.isOpen());
    termios kept{};
    ASSERT_EQ(::tcgetattr(held, &kept), 0);
    EXPECT_EQ(cfgetispeed(&kept), static_cast<speed_t>(B4800)) << "the refused opener changed it";
    EXPECT_NE(kept.c_cflag & CSTOPB, 0U) << "the refused opener changed it";
#ifdef TIOCGEXCL
    int exclusive = 0;
    ASSERT_EQ(::ioctl(held, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
#endif
    comm.close();
#ifdef TIOCGEXCL
    ASSERT_EQ(::ioctl(held, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the terminal stays exclusive after close";
#endif
    EXPECT_EQ(second.open(pty.slavePath(), ""), 0);
}

TEST_F(SerialTransport, KeepsOutOtherOpenersOfThePort) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root opens an exclusive terminal regardless (TIOCEXCL)";
    }
    openPty();
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    EXPECT_LT(fd, 0);
    EXPECT_EQ(error, EBUSY);
}

struct LineCase {
    std::string param;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // of PARENB, PARODD, CMSPAR
    bool stopBit2;    // CSTOPB
};

void PrintTo(const LineCase& c, std::ostream* out) {
    *out << '"' << c.param << '"';
}

class SerialLineSettings : public SerialTransport,
                           public ::testing::WithParamInterface<LineCase> {};

TEST_P(SerialLineSettings, ReachTheTerminalInRawMode) {
    const LineCase& c = GetParam();
    const int held = pty.holdSlave();
    // Leave the terminal as an earlier user might have: cooked, echoing, flow controlled,
    // with mark/space parity selected.
    termios dirty{};
    ASSERT_EQ(::tcgetattr(held, &dirty), 0);
    dirty.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    dirty.c_iflag |= ICRNL | IXON | IXOFF;
    dirty.c_oflag |= OPOST;
    dirty.c_cflag |= CRTSCTS | CMSPAR | PARODD;
    ASSERT_EQ(::tcsetattr(held, TCSANOW, &dirty), 0);

    openPty(c.param);

    const tcflag_t parityBits = PARENB | PARODD | CMSPAR;
    termios asked{};
    ASSERT_TRUE(testing_support::lastTermiosAskedFor(held, asked));
    EXPECT_EQ(cfgetispeed(&asked), c.speed);
    EXPECT_EQ(cfgetospeed(&asked), c.speed);
    EXPECT_EQ(asked.c_cflag & CSIZE, c.size);
    EXPECT_EQ(asked.c_cflag & parityBits, c.parity);
    EXPECT_EQ((asked.c_cflag & CSTOPB) != 0, c.stopBit2);
    EXPECT_EQ((asked.c_iflag & INPCK) != 0, (c.parity & PARENB) != 0) << "parity not checked";

    // The terminal itself: a pseudo-terminal keeps all but the size and PARENB.
    termios kept{};
    ASSERT_EQ(::tcgetattr(held, &kept), 0);
    EXPECT_EQ(cfgetispeed(&kept), c.speed);
    EXPECT_EQ(kept.c_cflag & (PARODD | CMSPAR), c.parity & (PARODD | CMSPAR));
    EXPECT_EQ((kept.c_cflag & CSTOPB) != 0, c.stopBit2);
    EXPECT_EQ(kept.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
    EXPECT_EQ(kept.c_iflag & (ICRNL | IXON | IXOFF), 0U);
    EXPECT_EQ(kept.c_oflag & OPOST, 0U);
    EXPECT_EQ(kept.c_cflag & CRTSCTS, 0U);
    EXPECT_EQ(kept.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialLineSettings,
    ::testing::Values(LineCase{"", B9600, CS8, 0, false},
                      LineCase{"19200,E,7,2", B19200, CS7, PARENB, true},
                      LineCase{"38400,o,6", B38400, CS6, PARENB | PARODD, false},
                      LineCase{"115200,M,8,1", B115200, CS8, PARENB | PARODD | CMSPAR, false},
                      LineCase{"1200,S,7,1", B1200, CS7, PARENB | CMSPAR, false},
                      LineCase{"300,N,5,1.5", B300, CS5, 0, true}));

// A reader's port keeps the line it was set to; a transport told to restore gives back what it
// found, across opens at other lines too.
TEST_F(SerialTransport, ClosingKeepsTheLineUnlessToldToRestoreIt) {
    const int held = pty.holdSlave();
    termios found{};
    ASSERT_EQ(::tcgetattr(held, &found), 0);
    cfsetspeed(&found, B4800);
    found.c_cflag |= CSTOPB;
    ASSERT_EQ(::tcsetattr(held, TCSANOW, &found), 0);
    const auto speedAndStopBits = [held] {
        termios now{};
        EXPECT_EQ(::tcgetattr(held, &now), 0);
        return std::make_pair(cfgetispeed(&now), (now.c_cflag & CSTOPB) != 0);
    };

    ASSERT_EQ(comm.open(pty.slavePath(), "19200"), 0);
    comm.close();
    EXPECT_EQ(speedAndStopBits(), std::make_pair(static_cast<speed_t>(B19200), false));

    ASSERT_EQ(::tcsetattr(held, TCSANOW, &found), 0);
    comm.setRestoreAtClose(true);
    ASSERT_EQ(comm.open(pty.slavePath(), "9600"), 0);
    ASSERT_EQ(comm.open(pty.slavePath(), "115200"), 0);
    EXPECT_EQ(speedAndStopBits().first, static_cast<speed_t>(B115200));
    comm.close();
    EXPECT_EQ(speedAndStopBits(), std::make_pair(static_cast<speed_t>(B4800), true));
}

// port=/dev/tty (or the terminal the host runs in) is the user's own terminal: the shell needs
// its settings back after the host is done with it. In a child process that has the
// pseudo-terminal as its controlling terminal.
TEST_F(SerialTransport, TheControllingTerminalGetsItsSettingsBackAtClose) {
    const std::string slave = pty.slavePath();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A new session whose first terminal opened becomes its controlling terminal.
        if (::setsid() < 0) {
            ::_exit(10);
        }
        const int own = ::open(slave.c_str(), O_RDWR);
        termios cooked{};
        if (own < 0 || ::tcgetattr(own, &cooked) != 0) {
            ::_exit(11);
        }
        cooked.c_lflag |= ICANON | ECHO | ISIG;
        cooked.c_iflag |= ICRNL;
        cooked.c_oflag |= OPOST;
        if (::tcsetattr(own, TCSANOW, &cooked) != 0 || ::tcgetattr(own, &cooked) != 0) {
            ::_exit(12);
        }
        COMCommunicator terminal;
        if (terminal.open("/dev/tty", "") != 0) {
            ::_exit(13);
        }
        termios raw{};
        if (::tcgetattr(own, &raw) != 0 || (raw.c_lflag & (ICANON | ECHO)) != 0) {
            ::_exit(14);
        }
        terminal.close();
        termios after{};
        if (::tcgetattr(own, &after) != 0) {
            ::_exit(15);
        }
        const bool same = after.c_lflag == cooked.c_lflag && after.c_iflag == cooked.c_iflag &&
                          after.c_oflag == cooked.c_oflag && after.c_cflag == cooked.c_cflag;
        ::_exit(same ? 0 : 16);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 13: /dev/tty not opened; 14: not made raw; 16: not restored at close.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------------------------
// read

TEST_F(SerialTransport, AMessageSentInOnePieceComesBackWhole) {
    openPty();
    pty.send("0012345678\r\n");
    const Reading r = readFrom(comm, 2000);
    EXPECT_EQ(r.answer, 12);
    EXPECT_EQ(r.bytes, "0012345678\r\n");
    const std::vector<TransportEvent> received = recorder.of(Kind::received);
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].text, "0012345678\r\n");
}

TEST_F(SerialTransport, PiecesSeparatedBySilenceComeBackAsSeparateReads) {
    openPty();  // default gap 25 ms
    Timeline device({sendAt(0, "AB12"), sendAt(100, "CD34")});
    EXPECT_EQ(readFrom(comm, 2000).bytes, "AB12");
    EXPECT_EQ(readFrom(comm, 2000).bytes, "CD34");
}

TEST_F(SerialTransport, NothingArrivingAnswersZeroAfterTheTimeOut) {
    openPty();
    const Reading r = readFrom(comm, 200);
    EXPECT_EQ(r.answer, 0);
    EXPECT_GE(r.took, milliseconds(200)) << "gave up before the time-out";
    EXPECT_LT(r.took, kPrompt);
    EXPECT_EQ(readFrom(comm, 0).answer, 0);
    EXPECT_TRUE(recorder.of(Kind::received).empty());
}

TEST_F(SerialTransport, AMessageStartingJustBeforeTheTimeOutIsNotCut) {
    // len=6: the driver waits for the whole record, which is not there at the time-out.
    for (const char* param : {"gap=300", "gap=300,len=6"}) {
        SCOPED_TRACE(param);
        openPty(param);
        // The read's time-out is 200 ms; the message starts at 150 and goes on well after.
        {
            Timeline device({sendAt(150, "12"), sendAt(300, "34"), sendAt(450, "56")});
            const Reading r = readFrom(comm, 200);
            EXPECT_EQ(r.bytes, "123456");
        }
        // And the next record is waited for whole again.
        pty.send("ABCDEF");
        EXPECT_EQ(readFrom(comm, 2000).bytes, "ABCDEF");
    }
}

TEST_F(SerialTransport, AWaitWithTimeOutZeroStillTakesWhatHasArrived) {
    pty.holdSlave();
    openPty();
    sendAndWait("77");
    EXPECT_EQ(readFrom(comm, 0).bytes, "77");
}

struct FramingCase {
    std::string param;
    std::vector<std::string> pieces;  // sent 50 ms apart
    std::vector<std::string> reads;
};

void PrintTo(const FramingCase& c, std::ostream* out) {
    *out << '"' << c.param << '"';
}

class SerialFraming : public SerialTransport, public ::testing::WithParamInterface<FramingCase> {};

// The gap is 30 s in these cases: a read that waited for it would break the liveness bound.
TEST_P(SerialFraming, EndByteAndLengthEndAReadAtOnceAndKeepTheRest) {
    const FramingCase& c = GetParam();
    openPty(c.param);
    std::vector<Timeline::Step> steps;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        steps.push_back(sendAt(static_cast<int>(50 * i), c.pieces[i]));
    }
    Timeline device(std::move(steps));
    for (const std::string& expected : c.reads) {
        const Reading r = readFrom(comm, 3000);
        EXPECT_EQ(r.bytes, expected);
        EXPECT_LT(r.took, kPrompt) << "waited for the gap";
    }
    // Nothing is left over: the next read waits out its time-out only.
    const Reading last = readFrom(comm, 100);
    EXPECT_EQ(last.answer, 0) << last.bytes;
    EXPECT_LT(last.took, kPrompt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialFraming,
    ::testing::Values(FramingCase{"gap=30000,end=0A", {"AB\nCD\nEF\n"}, {"AB\n", "CD\n", "EF\n"}},
                      FramingCase{"gap=30000,end=0A", {"AB", "C\nD", "E\n"}, {"ABC\n", "DE\n"}},
                      FramingCase{"gap=30000,len=4", {"ABCDEFGH"}, {"ABCD", "EFGH"}},
                      FramingCase{"gap=30000,len=4", {"AB", "CDE", "FGH"}, {"ABCD", "EFGH"}},
                      FramingCase{"gap=30000,end=03,len=5",
                                  {"\x02"
                                   "1\x03\x02"
                                   "3456"},
                                  {"\x02"
                                   "1\x03",
                                   "\x02"
                                   "3456"}},
                      FramingCase{"gap=30000,end=00",
                                  {std::string("ID\0ID\0", 6)},
                                  {std::string("ID\0", 3), std::string("ID\0", 3)}}));

TEST_F(SerialTransport, KeptBytesStartTheNextMessage) {
    openPty("end=0A,gap=100");
    pty.send("AB\nCD");
    EXPECT_EQ(readFrom(comm, 2000).bytes, "AB\n");
    // "CD" is already here; the read goes on while more comes, and ends at the gap.
    Timeline device({sendAt(20, "E")});
    const Reading r = readFrom(comm, 0);
    EXPECT_EQ(r.bytes, "CDE");
}

// Bytes kept for the next message never show behind this one's length: a binary position
// beyond a short record must not read the next card's bytes.
TEST_F(SerialTransport, TheBufferBehindTheMessageStaysAsItWas) {
    openPty("end=03");
    const std::string first("\x02\x00\x03", 3);
    const std::string second("\xAA\xBB\xCC\xDD\x03", 5);
    pty.send(first + second);
    MsgBuffer buffer;
    ASSERT_EQ(comm.read(buffer, 2000), 3);
    EXPECT_EQ(std::string(buffer.data, 3), first);
    EXPECT_EQ(std::string(buffer.data + 3, 16), std::string(16, '\0'));
    MsgBuffer next;
    ASSERT_EQ(comm.read(next, 2000), 5);
    EXPECT_EQ(std::string(next.data, 5), second);
}

// A stray byte before fixed-length records costs nothing after it when they have a start
// byte: each record is found again.
TEST_F(SerialTransport, AStartByteResynchronisesRecordsAfterAStrayByte) {
    pty.holdSlave();
    openPty("gap=30000,start=AA,len=4");
    sendAndWait(std::string("\x55\xAA\x01\x02\x03\xAA\x04\xAA\x06", 9));
    EXPECT_EQ(readFrom(comm, 2000).bytes, std::string("\xAA\x01\x02\x03", 4));
    const Reading second = readFrom(comm, 2000);
    EXPECT_EQ(second.bytes, std::string("\xAA\x04\xAA\x06", 4)) << "a start byte inside is data";
    EXPECT_LT(second.took, kPrompt);
    const std::vector<TransportEvent> dropped = recorder.of(Kind::dropped);
    ASSERT_EQ(dropped.size(), 1U);
    EXPECT_EQ(dropped[0].text, kutility::drop_reason::kBeforeStart);
    EXPECT_EQ(dropped[0].value, 1);
}

// A device that never pauses for the gap holds a read only until its limit: the time-out, then
// the longest message the reader expects (here 12 characters) with its characters a gap apart,
// at 115200 baud 200 + 13 x (25 + 0.09) ms. What it sent is not delivered.
TEST_F(SerialTransport, AReadThatNeverPausesEndsAtItsLimitWithNothing) {
    openPty("115200");
    comm.setLongestMessage(12);
    std::atomic<bool> streaming{true};
    Timeline device(milliseconds(0), [&] {
        while (streaming) {
            pty.send("x");
            std::this_thread::sleep_for(milliseconds(10));
        }
    });
    const Reading r = readFrom(comm, 200);
    streaming = false;
    device.finish();
    EXPECT_EQ(r.answer, 0);
    EXPECT_LT(r.took, kPrompt);
    const std::vector<TransportEvent> dropped = recorder.of(Kind::dropped);
    ASSERT_FALSE(dropped.empty());
    EXPECT_EQ(dropped.front().text, kutility::drop_reason::kBounded);
    EXPECT_GT(dropped.front().value, 10);
    EXPECT_TRUE(recorder.of(Kind::received).empty());
}

// At a high line speed a short read limit once dropped a healthy reader's lines, whose
// characters come spaced well within the gap: the limit follows the longest message expected,
// not the line speed alone.
TEST_F(SerialTransport, ALineWhoseCharactersComeWithinTheGapIsDeliveredAtAnySpeed) {
    openPty("1000000");
    comm.setLongestMessage(12);
    const std::string line = "0012345678\r\n";
    std::vector<Timeline::Step> steps;
    for (int card = 0; card < 2; ++card) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            steps.push_back(sendAt(card * 400 + static_cast<int>(i) * 12, line.substr(i, 1)));
        }
    }
    Timeline device(std::move(steps));
    EXPECT_EQ(readFrom(comm, 1000).bytes, line);
    EXPECT_EQ(readFrom(comm, 1000).bytes, line);
    EXPECT_TRUE(recorder.of(Kind::dropped).empty());
}

TEST_F(SerialTransport, AStreamWithoutPauseIsBoundedByTheBuffer) {
    openPty();
    std::string stream(3000, '\0');
    for (std::size_t i = 0; i < stream.size(); ++i) {
        stream[i] = static_cast<char>('0' + i % 10);
    }
    pty.send(stream);
    const Reading first = readFrom(comm, 2000);
    EXPECT_EQ(first.answer, MsgBuffer::kCapacity);
    EXPECT_EQ(first.bytes, stream.substr(0, MsgBuffer::kCapacity));
    EXPECT_EQ(readFrom(comm, 2000).bytes, stream.substr(MsgBuffer::kCapacity));
}

void ignoreSignal(int) {}

TEST_F(SerialTransport, SignalsDoNotEndTheWait) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal;  // no SA_RESTART: waits see EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    const pthread_t reader = ::pthread_self();
    std::atomic<bool> done{false};
    std::thread pester([&] {
        while (!done) {
            ::pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(milliseconds(5));
        }
    });

    openPty();
    const Reading idle = readFrom(comm, 300);
    EXPECT_EQ(idle.answer, 0);
    EXPECT_GE(idle.took, milliseconds(300));
    {
        Timeline device({sendAt(100, "0012345678\r\n")});
        EXPECT_EQ(readFrom(comm, 2000).bytes, "0012345678\r\n");
    }
    done = true;
    pester.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(SerialTransport, AClosedTransportReadsNothingAndWritesNothing) {
    EXPECT_FALSE(comm.isOpen());
    EXPECT_EQ(readFrom(comm, 1000).answer, 0);
    EXPECT_EQ(comm.write("x", 1), 0);
    comm.discardInput();
    EXPECT_EQ(comm.close(), 0);

    openPty();
    EXPECT_EQ(comm.close(), 0);
    const Reading r = readFrom(comm, 1000);
    EXPECT_EQ(r.answer, 0);
    EXPECT_LT(r.took, milliseconds(1000)) << "a closed transport waited";
    EXPECT_EQ(comm.close(), 0);
    std::vector<long> wasOpen;
    for (const TransportEvent& e : recorder.of(Kind::closed)) {
        wasOpen.push_back(e.value);
    }
    EXPECT_EQ(wasOpen, (std::vector<long>{0, 1, 0}));
    EXPECT_TRUE(recorder.of(Kind::sent).empty());
}

// ---------------------------------------------------------------------------------------------
// The device going away

TEST_F(SerialTransport, ADeviceGoneWhileWaitingFailsAtOnceAndStaysFailed) {
    // len=8: the terminal driver waits for whole records, and still reports the hang-up.
    for (const char* param : {"", "len=8"}) {
        SCOPED_TRACE(param);
        PtyPair device;
        COMCommunicator port;
        ASSERT_EQ(port.open(device.slavePath(), param), 0);
        recorder.clear();
        Reading r;
        {
            Timeline script({{milliseconds(100), [&device] { device.closeMaster(); }}});
            r = readFrom(port, 30000);
        }
        EXPECT_LT(r.answer, 0);
        EXPECT_LT(r.took, kPrompt);
        const std::vector<TransportEvent> failed = recorder.of(Kind::failed);
        ASSERT_EQ(failed.size(), 1U);
        EXPECT_EQ(failed[0].value, EIO);
        EXPECT_EQ(r.answer, -EIO);

        for (int i = 0; i < 3; ++i) {
            const Reading again = readFrom(port, 30000);
            EXPECT_LT(again.answer, 0);
            EXPECT_LT(again.took, milliseconds(1000)) << "a failed transport waited";
        }
        EXPECT_LT(port.write("x", 1), 0);
        EXPECT_EQ(recorder.of(Kind::failed).size(), 1U) << "reported once, not at every call";
        EXPECT_TRUE(port.isOpen()) << "held until closed";

        port.close();
        EXPECT_EQ(readFrom(port, 100).answer, 0);
    }
}

TEST_F(SerialTransport, ADeviceGoneMidMessageFailsAtOnceAndDropsThePart) {
    pty.holdSlave();
    openPty("gap=30000");
    sendAndWait("0012");
    Reading r;
    {
        Timeline device({{milliseconds(200), [this] { pty.closeMaster(); }}});
        r = readFrom(comm, 30000);
    }
    EXPECT_LT(r.answer, 0);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_LT(r.took, kPrompt);
    EXPECT_EQ(recorder.of(Kind::failed).size(), 1U);
    EXPECT_TRUE(recorder.of(Kind::received).empty());
    for (const TransportEvent& e : recorder.of(Kind::dropped)) {
        EXPECT_EQ(e.value, 4);
    }
    EXPECT_LT(readFrom(comm, 30000).answer, 0);
}

// ---------------------------------------------------------------------------------------------
// discardInput and write

TEST_F(SerialTransport, DiscardDropsStaleInputAndKeptBytes) {
    pty.holdSlave();
    openPty("end=0A");
    pty.send("A\nB");
    EXPECT_EQ(readFrom(comm, 2000).bytes, "A\n");  // "B" kept for the next read
    sendAndWait("stale");
    comm.discardInput();
    EXPECT_EQ(recorder.total(Kind::dropped), 6);
    EXPECT_EQ(readFrom(comm, 100).answer, 0);
    pty.send("fresh\n");
    EXPECT_EQ(readFrom(comm, 2000).bytes, "fresh\n");
}

TEST_F(SerialTransport, InputWaitingBeforeOpenIsDiscarded) {
    pty.holdSlave();
    sendAndWait("old");
    openPty();
    const std::vector<TransportEvent> dropped = recorder.of(Kind::dropped);
    ASSERT_EQ(dropped.size(), 1U);
    EXPECT_EQ(dropped[0].value, 3);
    pty.send("new");
    EXPECT_EQ(readFrom(comm, 2000).bytes, "new");
}

TEST_F(SerialTransport, WriteSendsAllBytes) {
    openPty();
    const std::string command("\x02R\x03\x00\xff", 5);
    EXPECT_EQ(comm.write(command.data(), static_cast<int>(command.size())), 5);
    EXPECT_EQ(pty.receive(200), command);
    const std::vector<TransportEvent> sent = recorder.of(Kind::sent);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].text, command);
    EXPECT_EQ(comm.write(command.data(), 0), 0);
}

TEST_F(SerialTransport, AWriteThatCannotGoOutGivesUpInBoundedTime) {
    openPty("4000000");  // the bound follows the line speed
    const std::string lots(std::size_t{256} * 1024,
                           'x');  // more than the terminal buffers; nobody reads
    const auto start = steady_clock::now();
    const int answer = comm.write(lots.data(), static_cast<int>(lots.size()));
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(answer, -ETIMEDOUT);
    const std::vector<TransportEvent> failed = recorder.of(Kind::failed);
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_EQ(failed[0].value, ETIMEDOUT);
    EXPECT_GT(recorder.total(Kind::sent), 0);
    EXPECT_LT(recorder.total(Kind::sent), static_cast<long>(lots.size()));
    // Stuck is not gone: once the device takes bytes again, reads and writes work.
    pty.send("ok");
    EXPECT_EQ(readFrom(comm, 2000).bytes, "ok");
    pty.receive(100);
    EXPECT_EQ(comm.write("y", 1), 1);
}

TEST_F(SerialTransport, TheObserverSeesEveryStep) {
    openPty("end=0A");
    pty.send("1\n");
    readFrom(comm, 2000);
    comm.write("r", 1);
    comm.close();
    EXPECT_EQ(recorder.kinds(),
              (std::vector<Kind>{Kind::opened, Kind::received, Kind::sent, Kind::closed}));
    EXPECT_EQ(recorder.of(Kind::opened)[0].value, 0);
    EXPECT_EQ(recorder.of(Kind::received)[0].text, "1\n");
    EXPECT_EQ(recorder.of(Kind::sent)[0].text, "r");
    EXPECT_EQ(recorder.of(Kind::closed)[0].value, 1);
}

}  // namespace
