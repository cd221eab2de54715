// comid sim run as a program, read through its pseudo-terminal the way a reader reads it, and
// over a serial path and UDP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "card_format_print.h"
#include "com_communicator.h"
#include "comid_process.h"
#include "pty_pair.h"
#include "simulator.h"
#include "textutil.h"
#include "udp_peer.h"

namespace {

using comid::CardFormat;
using comid::encodeCard;
using comid::expectedUid;
using comid::formatName;
using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::int64_t microsNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

// `comid sim ARGS...`.
class SimProcess : public testing_support::ComidProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args) : ComidProcess(withSim(args)) {}

private:
    static std::vector<std::string> withSim(std::vector<std::string> args) {
        args.insert(args.begin(), "sim");
        return args;
    }
};

// The reader's side of the simulator's pseudo-terminal.
class ReaderEnd {
public:
    explicit ReaderEnd(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        termios tio{};
        if (m_fd >= 0 && ::tcgetattr(m_fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(m_fd, TCSANOW, &tio);
        }
    }
    ~ReaderEnd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    bool isOpen() const { return m_fd >= 0; }

    // Up to `count` bytes, as many as arrive within `timeoutMs`.
    std::string read(std::size_t count, int timeoutMs = 5000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string got;
        while (got.size() < count) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, msLeft(deadline)) <= 0 || (p.revents & POLLIN) == 0) {
                break;
            }
            char chunk[4096];
            const ssize_t n = ::read(m_fd, chunk, std::min(sizeof chunk, count - got.size()));
            if (n <= 0) {
                break;
            }
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }

    // True once the simulator has closed the device; what still arrives is dropped.
    bool hungUp(int timeoutMs = 5000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, msLeft(deadline)) <= 0) {
                return false;
            }
            if ((p.revents & POLLHUP) != 0) {
                return true;
            }
            char chunk[256];
            if (::read(m_fd, chunk, sizeof chunk) <= 0) {
                return true;
            }
        }
    }

    // Asks with COMMAND again and again, as a polled reader does (dropping what came in before
    // each ask), until the simulator closes the device; false if it never does.
    bool asksUntilHungUp(const std::string& command, int timeoutMs = 5000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            ::tcflush(m_fd, TCIFLUSH);
            if (::write(m_fd, command.data(), command.size()) < 0) {
                return true;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 1) > 0) {
                char chunk[256];
                if ((p.revents & POLLHUP) != 0 || ::read(m_fd, chunk, sizeof chunk) <= 0) {
                    return true;
                }
            }
        }
        return false;
    }

    void send(const std::string& bytes) const {
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

private:
    int m_fd;
};

std::string sentLine(std::uint32_t card, const std::string& bytes) {
    return "sent " + expectedUid(card) + " " + textutil::hexDump(bytes);
}

// The value of a number field of a JSON line, or -1.
std::int64_t jsonNumber(const std::string& line, const std::string& key) {
    const std::size_t at = line.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size() + 3));
}

class SimFormatsOnPty : public ::testing::TestWithParam<CardFormat> {};

TEST_P(SimFormatsOnPty, WritesEachCardAsItsKindEncodesIt) {
    const CardFormat format = GetParam();
    const std::uint32_t small = 12345678;
    const std::uint32_t large = comid::largestCard(format);
    SimProcess sim({"--pty", "--format", formatName(format), "--uid", std::to_string(small),
                    "--uid", std::to_string(large), "--count", "3"});
    const std::string path = sim.line();
    ASSERT_EQ(path.rfind("/dev/", 0), 0U) << "first line: " << path;
    ReaderEnd reader(path);
    ASSERT_TRUE(reader.isOpen());

    // The cards are cycled; the count reached, the simulator lets go once they were taken.
    const std::string expected =
        encodeCard(format, small) + encodeCard(format, large) + encodeCard(format, small);
    EXPECT_EQ(reader.read(expected.size()), expected);
    EXPECT_TRUE(reader.hungUp());
    EXPECT_EQ(sim.finish(), 0);
    EXPECT_EQ(sim.lines(),
              (std::vector<std::string>{path, sentLine(small, encodeCard(format, small)),
                                        sentLine(large, encodeCard(format, large)),
                                        sentLine(small, encodeCard(format, small))}));
}

INSTANTIATE_TEST_SUITE_P(AllKinds, SimFormatsOnPty, ::testing::ValuesIn(comid::allFormats()),
                         [](const ::testing::TestParamInfo<CardFormat>& tested) {
                             std::string name = formatName(tested.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(SimProgram, RandomCardsFitTheKindAndJsonTellsTheBytes) {
    SimProcess sim({"--pty", "--format", "bcd", "--count", "4", "--json"});
    ReaderEnd reader(sim.line());
    const std::string got = reader.read(std::size_t{4} * 8);
    ASSERT_EQ(got.size(), 32U);
    ASSERT_EQ(sim.finish(), 0);
    ASSERT_EQ(sim.lines().size(), 5U);
    const std::regex shape(
        R"re(\{"event":"sent","n":(\d),"uid":"00(\d{8})","bytes":"([0-9A-F ]+)","t_us":\d+\})re");
    for (std::size_t i = 0; i < 4; ++i) {
        std::smatch field;
        const std::string& line = sim.lines()[i + 1];
        ASSERT_TRUE(std::regex_match(line, field, shape)) << line;
        EXPECT_EQ(field[1], std::to_string(i + 1));
        const auto card = static_cast<std::uint32_t>(std::stoul(field[2]));
        EXPECT_EQ(field[3], textutil::hexDump(got.substr(i * 8, 8)));
        EXPECT_EQ(got.substr(i * 8, 8), encodeCard(CardFormat::bcd, card));
    }
}

// 12 bytes at 1200 baud take 100 ms; each card's time is the machine's monotonic clock.
TEST(SimProgram, BaudPacesTheBytes) {
    const std::int64_t before = microsNow();
    SimProcess sim({"--pty", "--uid", "12345678", "--count", "2", "--baud", "1200", "--json"});
    ReaderEnd reader(sim.line());
    const std::string line = encodeCard(CardFormat::line, 12345678);
    EXPECT_EQ(reader.read(24), line + line);
    ASSERT_EQ(sim.finish(), 0);
    const std::int64_t after = microsNow();
    ASSERT_EQ(sim.lines().size(), 3U);
    const std::int64_t first = jsonNumber(sim.lines()[1], "t_us");
    const std::int64_t second = jsonNumber(sim.lines()[2], "t_us");
    EXPECT_GE(first, before);
    EXPECT_LE(second, after);
    EXPECT_GE(second - first, 99000);
}

// Nothing before the command arrives, nothing for other bytes, one card per command, even
// when the command comes in pieces.
TEST(SimProgram, AnswersTheCommandOnly) {
    SimProcess sim(
        {"--pty", "--format", "stx", "--uid", "42", "--on-command", "02 52 03", "--count", "2"});
    ReaderEnd reader(sim.line());
    const std::string card = encodeCard(CardFormat::stx, 42);
    EXPECT_EQ(reader.read(1, 300), "");
    reader.send("\xAA\x02\x52");
    EXPECT_EQ(reader.read(1, 300), "");
    reader.send("\x03");
    EXPECT_EQ(reader.read(card.size()), card);
    reader.send("\x02\x52\x03");
    EXPECT_EQ(reader.read(card.size()), card);
    EXPECT_TRUE(reader.hungUp());
    EXPECT_EQ(sim.finish(), 0);
    ASSERT_EQ(sim.lines().size(), 3U);
    EXPECT_EQ(sim.lines()[1], "sent 0000000042 02 30 30 30 30 30 30 30 30 34 32 03");
}

// A polled reader keeps asking after the last card; the simulator ends all the same.
TEST(SimProgram, EndsWhileTheReaderKeepsAsking) {
    for (int run = 0; run < 20; ++run) {
        SimProcess sim({"--pty", "--format", "stx", "--uid", "42", "--on-command", "02 52 03",
                        "--count", "3"});
        ReaderEnd reader(sim.line());
        ASSERT_TRUE(reader.asksUntilHungUp("\x02\x52\x03")) << "run " << run;
        EXPECT_EQ(sim.finish(), 0);
        EXPECT_EQ(sim.lines().size(), 4U);
    }
}

TEST(SimProgram, DisconnectAfterHangsUpOnTheReader) {
    SimProcess sim({"--pty", "--uid", "5", "--every", "50", "--disconnect-after", "2"});
    ReaderEnd reader(sim.line());
    const std::string line = encodeCard(CardFormat::line, 5);
    EXPECT_EQ(reader.read(2 * line.size()), line + line);
    EXPECT_TRUE(reader.hungUp());
    EXPECT_EQ(sim.finish(), 0);
    EXPECT_EQ(sim.lines().size(), 3U);
}

TEST(SimProgram, SignalsEndItCleanly) {
    for (const int number : {SIGINT, SIGTERM}) {
        SimProcess sim({"--pty", "--every", "60000"});
        ASSERT_NE(sim.line(), "");
        sim.signal(number);
        EXPECT_EQ(sim.finish(5000), 0) << "signal " << number;
    }
}

TEST(SimProgram, UsageErrorsExitTwo) {
    const std::vector<std::vector<std::string>> wrong{
        {"--pty", "--format", "morse"},
        {"--pty", "--on-command", "0g"},
        {"--pty", "--on-command", "025"},
        {"--port", "/nonexistent/ttyX"},
        {"--format", "line"},
        {"--pty", "--udp", "127.0.0.1:9750"},
        {"--pty", "--uid", "0"},
        {"--pty", "--uid", "-1"},
        {"--pty", "--format", "bcd", "--uid", "100000000"},
        {"--pty", "--split", "0"},
        {"--pty", "--every", "5", "--on-command", "02"},
        {"--udp", "localhost"},
        {"--udp", "127.0.0.1:9750", "--baud", "9600"},
    };
    for (const auto& args : wrong) {
        SimProcess sim(args);
        EXPECT_EQ(sim.finish(), 2) << args[0] << " " << args[1] << " " << args.back();
    }
}

// --port writes to a serial device it is given, here the slave side of a test's terminal.
TEST(SimProgram, WritesToAnExistingPort) {
    testing_support::PtyPair pty;
    SimProcess sim({"--port", pty.slavePath(), "--format", "binary", "--uid", "3", "--count", "1"});
    EXPECT_EQ(sim.finish(), 0);
    EXPECT_EQ(pty.receive(500), encodeCard(CardFormat::binary, 3));
}

TEST(SimProgram, APortThatGoesAwayExitsOne) {
    testing_support::PtyPair pty;
    SimProcess sim({"--port", pty.slavePath(), "--every", "20"});
    ASSERT_NE(sim.line(), "");  // open and sending
    pty.closeMaster();
    EXPECT_EQ(sim.finish(), 1);
}

// One datagram per card, from the port asked for, on the loopback address.
TEST(SimProgram, UdpSendsOneDatagramPerCard) {
    testing_support::UdpPeer reader;
    const std::uint16_t from = testing_support::freeUdpPort();
    SimProcess sim({"--udp", reader.target(), "--from", std::to_string(from), "--uid", "11",
                    "--uid", "12", "--count", "2"});
    for (const std::uint32_t card : {11U, 12U}) {
        const testing_support::Datagram got = reader.receiveDatagram(5000);
        EXPECT_EQ(got.bytes, encodeCard(CardFormat::line, card));
        EXPECT_EQ(got.fromAddress, "127.0.0.1");
        EXPECT_EQ(got.fromPort, from);
    }
    EXPECT_EQ(sim.finish(), 0);
}

// How `comid demo` uses it: in-process, one card of each kind on demand.
TEST(SimInProcess, SendsEachKindOnItsPty) {
    comid::SimOptions options;
    comid::Simulator simulator(options);
    ASSERT_TRUE(simulator.open()) << simulator.error();
    ReaderEnd reader(simulator.devicePath());
    ASSERT_TRUE(reader.isOpen());
    for (const CardFormat format : comid::allFormats()) {
        ASSERT_TRUE(simulator.send(format, 87654321));
        const std::string expected = encodeCard(format, 87654321);
        EXPECT_EQ(reader.read(expected.size()), expected) << formatName(format);
    }
    EXPECT_FALSE(simulator.send(CardFormat::bcd, 100000000));
}

// A simulated reader with a line of its own, read through the real serial transport: at its
// speed every byte arrives, at another one what a UART there would take.
TEST(SimInProcess, AReaderAtAnotherSpeedGetsWhatAUartWould) {
    comid::SimOptions options;
    options.param = "9600,N,8,1";
    comid::Simulator simulator(options);
    ASSERT_TRUE(simulator.open()) << simulator.error();
    const std::string sent = encodeCard(CardFormat::line, 12345678);
    for (const char* param : {"9600,N,8,1", "115200,N,8,1", "2400,N,8,1"}) {
        COMCommunicator reader;
        ASSERT_EQ(reader.open(simulator.devicePath(), param), 0) << param;
        ASSERT_TRUE(simulator.send(CardFormat::line, 12345678));
        MsgBuffer message;
        const int got = reader.read(message, 1000);
        const std::string taken(message.data, static_cast<std::size_t>(got > 0 ? got : 0));
        if (std::string(param) == options.param) {
            EXPECT_EQ(taken, sent);
        } else {
            EXPECT_NE(taken, sent) << param << ": " << textutil::hexDump(taken);
        }
        reader.close();
    }
}

}  // namespace
