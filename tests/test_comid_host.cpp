// The comid program as a user runs it: read, check and demo against simulated readers.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "card_format_print.h"
#include "card_formats.h"
#include "comid_process.h"
#include "program_folder.h"
#include "pty_pair.h"
#include "temp_folder.h"
#include "udp_peer.h"

namespace {

using comid::CardFormat;
using comid::encodeCard;
using comid::expectedUid;
using comid::formatName;
using testing_support::ComidProcess;
using testing_support::PtyPair;
using testing_support::TempFolder;

std::string exampleConfiguration() {
    std::ifstream in(kutility::programFolder() + "/config/static.ini", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every "from" line of the example replaced by "to".
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A base folder holding the example configuration, its serial sections on `port`, with the
// section `section` chosen by the device file.
class Configured {
public:
    Configured(const std::string& section, const std::string& port, const std::string& extra = "",
               int timeoutMs = 2000) {
        std::string config =
            replaced(exampleConfiguration(), "\nport=1\n", "\nport=" + port + "\n" + extra);
        m_folder.write("config/static.ini",
                       replaced(config, "timeouts=200", "timeouts=" + std::to_string(timeoutMs)));
        m_folder.write("config/devices/hardware_COMID.ini", "[common]\nsection=" + section + "\n");
    }
    const std::string& root() const { return m_folder.path(); }
    const TempFolder& folder() const { return m_folder; }

private:
    TempFolder m_folder;
};

std::string jsonUid(const std::string& line) {
    const std::size_t at = line.find("\"uid\":\"");
    return at == std::string::npos ? "?" : line.substr(at + 7, line.find('"', at + 7) - at - 7);
}

const std::string kInitialized =
    R"({"event":"initialized","ok":true,"device":"hardware_COMID","type":14})";

class ReadEachKind : public ::testing::TestWithParam<CardFormat> {};

// comid sim in one process answers the read command that comid read sends in another.
TEST_P(ReadEachKind, FromTheSimulatorAnsweringTheReadCommand) {
    const CardFormat format = GetParam();
    const std::uint32_t card = format == CardFormat::bcd ? 24681357U : 3141592653U;
    ComidProcess sim({"sim", "--pty", "--format", formatName(format), "--uid", std::to_string(card),
                      "--on-command", "02 52 03"});
    const std::string pty = sim.line();
    ASSERT_EQ(pty.compare(0, 5, "/dev/"), 0) << pty << sim.errors();

    const Configured config(formatName(format), pty, "readcmd=02 52 03\n");
    ComidProcess read({"read", "--root", config.root(), "--json", "--reads", "3"});
    EXPECT_EQ(read.line(), kInitialized) << read.errors();
    for (int n = 1; n <= 3; ++n) {
        const std::string line = read.line();
        EXPECT_EQ(jsonUid(line), expectedUid(card)) << line << read.errors();
        EXPECT_NE(line.find("\"n\":" + std::to_string(n) + ","), std::string::npos) << line;
    }
    EXPECT_EQ(read.finish(), 0) << read.errors();
    EXPECT_NE(read.lines().back().find("\"list\":[\"\",\"\",\"\",\"\",\"" + expectedUid(card) +
                                       "\",\"\",\"\",\"\",\"\",\"\"]"),
              std::string::npos)
        << read.lines().back();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadEachKind,
                         ::testing::Values(CardFormat::line, CardFormat::stx, CardFormat::fixed,
                                           CardFormat::binary, CardFormat::bcd));

TEST(ComidRead, TakesCardsOverUdpFromTheConfiguredReaderOnly) {
    const std::uint16_t readerPort = testing_support::freeUdpPort();
    const std::uint16_t simPort = testing_support::freeUdpPort();
    TempFolder folder;
    folder.write("config/static.ini",
                 "[comid]\ntype=udp\nport=127.0.0.1:" + std::to_string(readerPort) +
                     "\nparam=127.0.0.1:" + std::to_string(simPort) + "\ntimeouts=3000\n");
    ComidProcess read({"read", "--root", folder.path(), "--reads", "2", "--trace"});
    ASSERT_TRUE(read.waitForError("-> 0")) << read.errors();  // the port is open
    // Plain output: only the cards, each on its own line as it comes.
    testing_support::UdpPeer stranger;
    stranger.sendTo("127.0.0.1", readerPort, "0099999999\r\n");  // not the reader: dropped
    ComidProcess sim({"sim", "--udp", "127.0.0.1:" + std::to_string(readerPort), "--from",
                      std::to_string(simPort), "--uid", "77", "--uid", "78", "--count", "2",
                      "--every", "100"});
    EXPECT_EQ(read.line(), "0000000077") << read.errors();
    EXPECT_EQ(read.line(), "0000000078") << read.errors();
    EXPECT_EQ(read.finish(), 0) << read.errors();
    EXPECT_EQ(sim.finish(), 0);
}

TEST(ComidRead, PrintsEachCardAtOnce) {
    PtyPair device;
    const Configured config("line", device.slavePath());
    ComidProcess read({"read", "--root", config.root(), "--json"});
    ASSERT_EQ(read.line(), kInitialized) << read.errors();
    // The process keeps running: each card line must reach the pipe as soon as it is read.
    for (const std::uint32_t card : {1U, 22U, 333U}) {
        device.send(encodeCard(CardFormat::line, card));
        std::string line = read.line();
        while (!line.empty() && jsonUid(line).empty()) {
            line = read.line();  // reads that timed out before the card came
        }
        EXPECT_EQ(jsonUid(line), expectedUid(card)) << line;
    }
    read.signal(SIGTERM);
    EXPECT_EQ(read.finish(), 0) << read.errors();
}

TEST(ComidRead, StopsCleanlyOnSigintWithoutWaitingOutTheRead) {
    PtyPair device;
    const Configured config("line", device.slavePath(), "", 60000);
    ComidProcess read({"read", "--root", config.root(), "--json", "--trace"});
    ASSERT_EQ(read.line(), kInitialized) << read.errors();
    read.signal(SIGINT);
    EXPECT_EQ(read.finish(5000), 0) << read.errors();  // not the 60 s the read may wait
    // Terminated: the port was closed, which the device side sees as a hang-up.
    EXPECT_TRUE(device.slaveClosed(2000));
    EXPECT_NE(read.errors().find("] close"), std::string::npos) << read.errors();
}

TEST(ComidRead, TracesTheTrafficWithTimestamps) {
    PtyPair device;
    const Configured config("stx", device.slavePath(), "readcmd=02 52 03\n");
    ComidProcess read({"read", "--root", config.root(), "--reads", "1", "--trace"});
    // Until comid opens it, nobody holds the port and the master sees only a hang-up.
    ASSERT_TRUE(read.waitForError("-> 0")) << read.errors();
    EXPECT_EQ(device.receive(300), "\x02R\x03");
    device.send(encodeCard(CardFormat::stx, 42));
    EXPECT_EQ(read.line(), "0000000042");
    EXPECT_EQ(read.finish(), 0);
    const std::string trace = read.errors();
    EXPECT_NE(trace.find("] tx 02 52 03"), std::string::npos) << trace;
    EXPECT_NE(trace.find("] rx 02 30 30 30 30 30 30 30 30 34 32 03"), std::string::npos) << trace;
    EXPECT_NE(trace.find("] open serial port \"" + device.slavePath()), std::string::npos) << trace;
}

TEST(ComidRead, NamesThePortAndTheOsErrorWhenTheDeviceIsMissing) {
    const Configured config("line", "/dev/no-such-reader");
    ComidProcess read({"read", "--root", config.root(), "--reads", "1"});
    EXPECT_EQ(read.finish(), 1);
    const std::string why = read.errors();
    EXPECT_NE(why.find("/dev/no-such-reader"), std::string::npos) << why;
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
    EXPECT_NE(why.find("section [line]"), std::string::npos) << why;
}

TEST(ComidRead, ReportsADeviceThatGoesAway) {
    auto device = std::make_unique<PtyPair>();
    const Configured config("line", device->slavePath());
    ComidProcess read({"read", "--root", config.root(), "--json"});
    ASSERT_EQ(read.line(), kInitialized) << read.errors();
    device.reset();
    EXPECT_EQ(read.finish(), 1);
    EXPECT_NE(read.errors().find("the device went away"), std::string::npos) << read.errors();
}

TEST(ComidRead, UsageAndLoadingErrorsExitWithTwo) {
    EXPECT_EQ(ComidProcess({"read", "--no-such-option"}).finish(), 2);
    EXPECT_EQ(ComidProcess({}).finish(), 2);
    ComidProcess missing({"read", "--plugin", "/nonexistent/hardware_COMID.so"});
    EXPECT_EQ(missing.finish(), 2);
    EXPECT_NE(missing.errors().find("cannot load the module"), std::string::npos)
        << missing.errors();
}

class CheckEachSection : public ::testing::TestWithParam<const char*> {};

TEST_P(CheckEachSection, ExplainsTheModeAndASample) {
    PtyPair device;  // a serial port that exists
    const Configured config(GetParam(), device.slavePath());
    ComidProcess check({"check", "--root", config.root()});
    EXPECT_EQ(check.finish(), 0) << check.errors();
    std::string out;
    for (const std::string& line : check.lines())
        out += line + "\n";
    EXPECT_NE(out.find("Section [" + std::string(GetParam()) + "]"), std::string::npos) << out;
    EXPECT_NE(out.find("Mode: "), std::string::npos) << out;
    EXPECT_NE(out.find("gives the UID  0012345678"), std::string::npos) << out;
    EXPECT_NE(out.find("OK: the reader will initialise"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Examples, CheckEachSection,
                         ::testing::Values("line", "stx", "fixed", "binary", "bcd", "udp"));

TEST(ComidCheck, NamesWhatWouldMakeInitialisationFail) {
    TempFolder folder;
    folder.write("config/static.ini",
                 "[comid]\ntype=udp\nport=9750\nmax-length=8\nnumber-serials=3|9|5\n"
                 "tmeouts=100\n");
    ComidProcess check({"check", "--no-open", "--root", folder.path()});
    EXPECT_EQ(check.finish(), 1);
    std::string out;
    for (const std::string& line : check.lines())
        out += line + "\n";
    EXPECT_NE(out.find("error: number-serials holds the position 9"), std::string::npos) << out;
    EXPECT_NE(out.find("unknown key \"tmeouts\""), std::string::npos) << out;
}

TEST(ComidDemo, ReadsFiveCardsOfDifferentKinds) {
    ComidProcess demo({"demo"});
    EXPECT_EQ(demo.finish(20000), 0) << demo.errors();
    int ok = 0;
    for (const std::string& line : demo.lines()) {
        ok += line.size() > 4 && line.compare(line.size() - 4, 4, "  ok") == 0 ? 1 : 0;
    }
    EXPECT_EQ(ok, 5);
    ASSERT_FALSE(demo.lines().empty());
    EXPECT_EQ(demo.lines().back().find("5 of 5 cards read correctly"), 0U) << demo.lines().back();
}

}  // namespace
