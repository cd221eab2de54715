// The serial transport against a real pseudo-terminal: the test plays the device on the master
// side, the transport opens the slave side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "com_communicator.h"
#include "pty_pair.h"
#include "temp_folder.h"
#include "termios_spy.h"

namespace {

using kutility::Parity;
using kutility::SerialSettings;
using kutility::StopBits;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing_support::PtyPair;

// Liveness bound: a read that should end long before its own time-out or gap ends within this.
constexpr milliseconds kPrompt{5000};

// ---------------------------------------------------------------------------------------------
// Parameter and port texts

SerialSettings settingsWith(const std::function<void(SerialSettings&)>& change) {
    SerialSettings s;
    change(s);
    return s;
}

struct ParseCase {
    std::string text;
    SerialSettings expected;
};

void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class SerialSettingsValid : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SerialSettingsValid, AreUnderstoodAndWrittenBackCanonically) {
    const ParseCase& c = GetParam();
    SerialSettings parsed;
    std::string error;
    ASSERT_TRUE(kutility::parseSerialSettings(c.text, parsed, &error)) << error;
    EXPECT_EQ(parsed, c.expected) << kutility::formatSerialSettings(parsed);

    const std::string canonical = kutility::formatSerialSettings(parsed);
    SerialSettings again;
    ASSERT_TRUE(kutility::parseSerialSettings(canonical, again, &error)) << canonical << error;
    EXPECT_EQ(again, parsed) << canonical;
    EXPECT_EQ(kutility::formatSerialSettings(again), canonical);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialSettingsValid,
    ::testing::Values(
        ParseCase{"", SerialSettings{}}, ParseCase{" \t", SerialSettings{}},
        ParseCase{"9600,N,8,1", SerialSettings{}},
        ParseCase{"19200", settingsWith([](SerialSettings& s) { s.baud = 19200; })},
        ParseCase{"115200,e", settingsWith([](SerialSettings& s) {
                      s.baud = 115200;
                      s.parity = Parity::even;
                  })},
        ParseCase{"4800,O,7", settingsWith([](SerialSettings& s) {
                      s.baud = 4800;
                      s.parity = Parity::odd;
                      s.dataBits = 7;
                  })},
        ParseCase{"1200,M,7,2", settingsWith([](SerialSettings& s) {
                      s.baud = 1200;
                      s.parity = Parity::mark;
                      s.dataBits = 7;
                      s.stopBits = StopBits::two;
                  })},
        ParseCase{"300,s,5,1.5", settingsWith([](SerialSettings& s) {
                      s.baud = 300;
                      s.parity = Parity::space;
                      s.dataBits = 5;
                      s.stopBits = StopBits::onePointFive;
                  })},
        ParseCase{" 9600 , N , 8 , 1 , gap = 40 ",
                  settingsWith([](SerialSettings& s) { s.gapMicros = 40000; })},
        ParseCase{"9600,N,8,1,GAP=Auto", settingsWith([](SerialSettings& s) { s.gapAuto = true; })},
        ParseCase{"9600,N,8,1,end=0A", settingsWith([](SerialSettings& s) { s.endByte = 0x0A; })},
        ParseCase{"38400,end=3", settingsWith([](SerialSettings& s) {
                      s.baud = 38400;
                      s.endByte = 3;
                  })},
        ParseCase{"9600,N,8,1,len=12,END=ff", settingsWith([](SerialSettings& s) {
                      s.length = 12;
                      s.endByte = 0xFF;
                  })},
        ParseCase{"len=2048,gap=60000", settingsWith([](SerialSettings& s) {
                      s.length = 2048;
                      s.gapMicros = 60000000;
                  })}));

class SerialSettingsMalformed : public ::testing::TestWithParam<std::string> {};

TEST_P(SerialSettingsMalformed, AreRefusedWithAReason) {
    SerialSettings untouched = settingsWith([](SerialSettings& s) { s.baud = 1234; });
    std::string error;
    EXPECT_FALSE(kutility::parseSerialSettings(GetParam(), untouched, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(untouched.baud, 1234) << "settings changed by a refused text";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialSettingsMalformed,
    ::testing::Values(",", "9600,", "9600,,8", "0", "-9600", "+9600", "96O0", "100000001",
                      "99999999999999999999999", "9600,X", "9600,NE", "9600,N,4", "9600,N,9",
                      "9600,N,8,3", "9600,N,8,1.0", "9600,N,8,1,5", "9600,N,8,1.5", "9600,N,5,2",
                      "gap=0", "gap=60001", "gap=", "gap=fast", "gap=-5", "end=", "end=100",
                      "end=GG", "end=0x0A", "len=0", "len=2049", "len=-1", "foo=1", "=1",
                      "end=0A,end=03", "end=0A,8", "9600 N 8 1", std::string("9600\0", 5)));

TEST(SerialSettings, GapAutoIsThreeAndAHalfCharacterTimes) {
    struct Case {
        const char* text;
        int characterMicros;
        int gapMicros;
    };
    const Case cases[] = {
        {"9600,gap=auto", 1042, 3646},           // 10 bits
        {"19200,E,7,2,gap=auto", 573, 2006},     // 11 bits
        {"300,N,5,1.5,gap=auto", 25000, 87500},  // 7.5 bits
        {"115200,gap=auto", 87, 304},           {"9600,gap=40", 1042, 40000},
    };
    for (const Case& c : cases) {
        SerialSettings s;
        ASSERT_TRUE(kutility::parseSerialSettings(c.text, s)) << c.text;
        EXPECT_EQ(s.characterMicros(), c.characterMicros) << c.text;
        EXPECT_EQ(s.effectiveGapMicros(), c.gapMicros) << c.text;
    }
}

// The parser meets whatever an operator or a fuzzer writes: it must answer every text, and a
// text it accepts must survive being written back.
TEST(SerialSettings, AnswersArbitraryTextsAndRoundTripsWhatItAccepts) {
    const std::vector<std::string> tokens = {
        "9600", "0",    "1",    "1.5", "2",    "5",    "8",    "N",   "e",  "M",  ",",
        ",",    ",",    "=",    "gap", "end",  "len",  "auto", "0A",  "ff", "12", " ",
        "\t",   "\xff", "\x80", "-",   "2048", "2049", "9",    "GAP", "x",  "\0"};
    std::mt19937 random(20240611);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int pieces = static_cast<int>(random() % 12);
        for (int p = 0; p < pieces; ++p) {
            if (random() % 8 == 0) {
                text.push_back(static_cast<char>(random() % 256));
            } else {
                text += tokens[random() % tokens.size()];
            }
        }
        SerialSettings s;
        std::string error;
        if (!kutility::parseSerialSettings(text, s, &error)) {
            EXPECT_FALSE(error.empty()) << text;
            continue;
        }
        ++accepted;
        SerialSettings again;
        ASSERT_TRUE(kutility::parseSerialSettings(kutility::formatSerialSettings(s), again))
            << text;
        EXPECT_EQ(again, s) << text;
    }
    EXPECT_GT(accepted, 0);
}

TEST(SerialPortText, NamesNumberedPortsAndTakesPathsAsGiven) {
    const std::pair<const char*, const char*> cases[] = {
        {"1", "/dev/ttyS0"},
        {"COM1", "/dev/ttyS0"},
        {"com12", "/dev/ttyS11"},
        {"Com4096", "/dev/ttyS4095"},
        {"007", "/dev/ttyS6"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb-x", "/dev/serial/by-id/usb-x"},
        {"COMX", "COMX"},
        {"COM", "COM"},
        {"COM1:", "COM1:"},
        {"ttyS1", "ttyS1"},
    };
    for (const auto& c : cases) {
        std::string path;
        EXPECT_TRUE(kutility::serialDevicePath(c.first, path)) << c.first;
        EXPECT_EQ(path, c.second) << c.first;
    }
    for (const char* bad : {"", "0", "COM0", "com00", "4097", "COM99999999999999999999"}) {
        std::string path = "unchanged";
        std::string error;
        EXPECT_FALSE(kutility::serialDevicePath(bad, path, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_EQ(path, "unchanged") << bad;
    }
}

// ---------------------------------------------------------------------------------------------
// Fixture: a pseudo-terminal, a transport and an observer that records what it is told.

struct Event {
    std::string kind;
    std::string bytes;  // sent/received bytes, the port text, or the reason of a drop
    long value = 0;     // open result, byte count, error code, wasOpen
};

class RecordingObserver : public kutility::TransportObserver {
public:
    void opened(const ICommunicator&, const std::string& port, const std::string&,
                int result) override {
        add({"opened", port, result});
    }
    void closed(const ICommunicator&, bool wasOpen) override { add({"closed", "", wasOpen}); }
    void sent(const ICommunicator&, const char* bytes, std::size_t count) override {
        add({"sent", std::string(bytes, count), static_cast<long>(count)});
    }
    void received(const ICommunicator&, const char* bytes, std::size_t count) override {
        add({"received", std::string(bytes, count), static_cast<long>(count)});
    }
    void failed(const ICommunicator&, int error) override { add({"failed", "", error}); }
    void dropped(const ICommunicator&, const char* why, std::size_t count) override {
        add({"dropped", why, static_cast<long>(count)});
    }

    std::vector<Event> of(const std::string& kind) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Event> found;
        for (const Event& e : m_events) {
            if (e.kind == kind) {
                found.push_back(e);
            }
        }
        return found;
    }
    std::vector<std::string> kinds() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> found;
        for (const Event& e : m_events) {
            found.push_back(e.kind);
        }
        return found;
    }
    long total(const std::string& kind) const {
        long sum = 0;
        for (const Event& e : of(kind)) {
            sum += e.value;
        }
        return sum;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    void add(Event e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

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

// Plays the device on a thread of its own: each step runs at its offset from the start.
class DeviceScript {
public:
    using Step = std::pair<int, std::function<void()>>;
    explicit DeviceScript(std::vector<Step> steps)
        : m_thread([steps = std::move(steps)] {
              const auto start = steady_clock::now();
              for (const Step& step : steps) {
                  std::this_thread::sleep_until(start + milliseconds(step.first));
                  step.second();
              }
          }) {}
    ~DeviceScript() { m_thread.join(); }
    DeviceScript(const DeviceScript&) = delete;
    DeviceScript& operator=(const DeviceScript&) = delete;

private:
    std::thread m_thread;
};

class SerialTransport : public ::testing::Test {
protected:
    void SetUp() override { m_previous = kutility::setTransportObserver(&observer); }
    void TearDown() override {
        comm.close();
        kutility::setTransportObserver(m_previous);
    }

    void openPty(const std::string& param = "") {
        ASSERT_EQ(comm.open(pty.slavePath(), param), 0) << param;
    }
    DeviceScript::Step sendAt(int ms, std::string bytes) {
        return {ms, [this, bytes = std::move(bytes)] { pty.send(bytes); }};
    }
    // Sends and waits until the bytes reached the terminal (pty.holdSlave() first).
    void sendAndWait(const std::string& bytes) {
        pty.send(bytes);
        ASSERT_TRUE(pty.slaveHasInput(2000));
    }

    PtyPair pty;
    COMCommunicator comm;
    RecordingObserver observer;

private:
    kutility::TransportObserver* m_previous = nullptr;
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
        observer.clear();
        EXPECT_EQ(comm.open(c.port, c.param), c.expected) << c.port << " / " << c.param;
        EXPECT_EQ(comm.isOpen(), c.expected == 0) << c.port << " / " << c.param;
        const std::vector<Event> opened = observer.of("opened");
        ASSERT_EQ(opened.size(), 1U);
        EXPECT_EQ(opened[0].bytes, c.port);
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
    EXPECT_EQ(observer.kinds(), (std::vector<std::string>{"opened", "closed", "opened"}));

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

// ---------------------------------------------------------------------------------------------
// read

TEST_F(SerialTransport, AMessageSentInOnePieceComesBackWhole) {
    openPty();
    pty.send("0012345678\r\n");
    const Reading r = readFrom(comm, 2000);
    EXPECT_EQ(r.answer, 12);
    EXPECT_EQ(r.bytes, "0012345678\r\n");
    const std::vector<Event> received = observer.of("received");
    ASSERT_EQ(received.size(), 1U);
    EXPECT_EQ(received[0].bytes, "0012345678\r\n");
}

TEST_F(SerialTransport, PiecesSeparatedBySilenceComeBackAsSeparateReads) {
    openPty();  // default gap 25 ms
    DeviceScript device({sendAt(0, "AB12"), sendAt(100, "CD34")});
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
    EXPECT_TRUE(observer.of("received").empty());
}

TEST_F(SerialTransport, AMessageStartingJustBeforeTheTimeOutIsNotCut) {
    openPty("gap=300");
    // The read's time-out is 200 ms; the message starts at 150 and goes on well after.
    DeviceScript device({sendAt(150, "12"), sendAt(300, "34"), sendAt(450, "56")});
    const Reading r = readFrom(comm, 200);
    EXPECT_EQ(r.bytes, "123456");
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
    std::vector<DeviceScript::Step> steps;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        steps.push_back(sendAt(static_cast<int>(50 * i), c.pieces[i]));
    }
    DeviceScript device(std::move(steps));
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
    DeviceScript device({sendAt(20, "E")});
    const Reading r = readFrom(comm, 0);
    EXPECT_EQ(r.bytes, "CDE");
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
        DeviceScript device({sendAt(100, "0012345678\r\n")});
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
    for (const Event& e : observer.of("closed")) {
        wasOpen.push_back(e.value);
    }
    EXPECT_EQ(wasOpen, (std::vector<long>{0, 1, 0}));
    EXPECT_TRUE(observer.of("sent").empty());
}

// ---------------------------------------------------------------------------------------------
// The device going away

TEST_F(SerialTransport, ADeviceGoneWhileWaitingFailsAtOnceAndStaysFailed) {
    openPty();
    Reading r;
    {
        DeviceScript device({{100, [this] { pty.closeMaster(); }}});
        r = readFrom(comm, 30000);
    }
    EXPECT_LT(r.answer, 0);
    EXPECT_LT(r.took, kPrompt);
    const std::vector<Event> failed = observer.of("failed");
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_EQ(failed[0].value, EIO);
    EXPECT_EQ(r.answer, -EIO);

    for (int i = 0; i < 3; ++i) {
        const Reading again = readFrom(comm, 30000);
        EXPECT_LT(again.answer, 0);
        EXPECT_LT(again.took, milliseconds(1000)) << "a failed transport waited";
    }
    EXPECT_LT(comm.write("x", 1), 0);
    EXPECT_EQ(observer.of("failed").size(), 1U) << "reported once, not at every call";
    EXPECT_TRUE(comm.isOpen()) << "held until closed";

    comm.close();
    EXPECT_EQ(readFrom(comm, 100).answer, 0);
}

TEST_F(SerialTransport, ADeviceGoneMidMessageFailsAtOnceAndDropsThePart) {
    pty.holdSlave();
    openPty("gap=30000");
    sendAndWait("0012");
    Reading r;
    {
        DeviceScript device({{200, [this] { pty.closeMaster(); }}});
        r = readFrom(comm, 30000);
    }
    EXPECT_LT(r.answer, 0);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_LT(r.took, kPrompt);
    EXPECT_EQ(observer.of("failed").size(), 1U);
    EXPECT_TRUE(observer.of("received").empty());
    for (const Event& e : observer.of("dropped")) {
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
    EXPECT_EQ(observer.total("dropped"), 6);
    EXPECT_EQ(readFrom(comm, 100).answer, 0);
    pty.send("fresh\n");
    EXPECT_EQ(readFrom(comm, 2000).bytes, "fresh\n");
}

TEST_F(SerialTransport, InputWaitingBeforeOpenIsDiscarded) {
    pty.holdSlave();
    sendAndWait("old");
    openPty();
    const std::vector<Event> dropped = observer.of("dropped");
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
    const std::vector<Event> sent = observer.of("sent");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].bytes, command);
    EXPECT_EQ(comm.write(command.data(), 0), 0);
}

TEST_F(SerialTransport, AWriteThatCannotGoOutGivesUpInBoundedTime) {
    openPty("4000000");                       // the bound follows the line speed
    const std::string lots(256 * 1024, 'x');  // more than the terminal buffers; nobody reads
    const auto start = steady_clock::now();
    const int answer = comm.write(lots.data(), static_cast<int>(lots.size()));
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(answer, -ETIMEDOUT);
    const std::vector<Event> failed = observer.of("failed");
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_EQ(failed[0].value, ETIMEDOUT);
    EXPECT_GT(observer.total("sent"), 0);
    EXPECT_LT(observer.total("sent"), static_cast<long>(lots.size()));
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
    EXPECT_EQ(observer.kinds(), (std::vector<std::string>{"opened", "received", "sent", "closed"}));
    EXPECT_EQ(observer.of("opened")[0].value, 0);
    EXPECT_EQ(observer.of("received")[0].bytes, "1\n");
    EXPECT_EQ(observer.of("sent")[0].bytes, "r");
    EXPECT_EQ(observer.of("closed")[0].value, 1);
}

}  // namespace
