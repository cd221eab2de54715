// The comid program as a user runs it: read, check and demo against simulated readers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "card_format_print.h"
#include "card_formats.h"
#include "comid_process.h"
#include "loaded_reader.h"
#include "program_folder.h"
#include "pty_pair.h"
#include "temp_folder.h"
#include "textutil.h"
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
        // Only the section chosen is pointed at the device, as an installer edits it.
        const std::string example = exampleConfiguration();
        const std::size_t begin = example.find("\n[" + section + "]\n");
        const std::size_t end = std::min(example.find("\n[", begin + 1), example.size());
        std::string chosen = example.substr(begin, end - begin);
        chosen = replaced(chosen, "\nport=1\n", "\nport=" + port + "\n" + extra);
        chosen = replaced(chosen, "timeouts=200", "timeouts=" + std::to_string(timeoutMs));
        m_folder.write("config/static.ini",
                       example.substr(0, begin) + chosen + example.substr(end));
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

// The initialized event of a reader that works: its first fields, then what it uses.
bool isInitialized(const std::string& line) {
    const std::string start =
        R"({"event":"initialized","ok":true,"device":"hardware_COMID","type":14,)";
    return line.compare(0, start.size(), start) == 0;
}

// An event without its last field, the wall-clock time (RFC 3339, UTC, milliseconds), which
// every event ends with.
std::string untimed(const std::string& line) {
    static const std::regex time(R"(,"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z"\}$)");
    std::smatch found;
    if (!std::regex_search(line, found, time)) {
        return "(no time at the end) " + line;
    }
    return line.substr(0, static_cast<std::size_t>(found.position())) + "}";
}

bool timed(const std::string& line) {
    return untimed(line).rfind("(no time", 0) != 0;
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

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
    const std::string initialized = read.line();
    EXPECT_TRUE(isInitialized(initialized)) << initialized << read.errors();
    EXPECT_TRUE(timed(initialized)) << initialized;
    // Which files, section and why, transport, port and mode: there and on stderr.
    const std::vector<std::string> fields{
        R"("section":")" + std::string(formatName(format)) + "\"",
        R"("section_reason":"named by \"section\" in [common])",
        R"("transport":"serial")",
        R"("port":")" + pty + "\"",
        R"("serial_device":")" + pty + "\"",
        R"("path":")" + config.root() + R"(/config/static.ini","found":true)",
        R"("mode":")"};
    for (const std::string& field : fields) {
        EXPECT_TRUE(holds(initialized, field)) << field << " in " << initialized;
    }
    EXPECT_TRUE(read.waitForError("section [" + std::string(formatName(format)) + "] of " +
                                  config.root() + "/config/static.ini"))
        << read.errors();
    for (int n = 1; n <= 3; ++n) {
        const std::string line = read.line();
        EXPECT_EQ(jsonUid(line), expectedUid(card)) << line << read.errors();
        EXPECT_NE(line.find("\"n\":" + std::to_string(n) + ","), std::string::npos) << line;
        EXPECT_TRUE(timed(line)) << line;
    }
    EXPECT_EQ(read.finish(), 0) << read.errors();
    // The last read's list, before the summary that ends the run.
    ASSERT_GE(read.lines().size(), 2U);
    const std::string& last = read.lines()[read.lines().size() - 2];
    EXPECT_NE(last.find("\"list\":[\"\",\"\",\"\",\"\",\"" + expectedUid(card) +
                        "\",\"\",\"\",\"\",\"\",\"\"]"),
              std::string::npos)
        << last;
    EXPECT_EQ(read.lines().back().rfind(R"({"event":"summary","cards":3,)", 0), 0U)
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
    const Configured config("line", device.slavePath(), "", 100);
    ComidProcess read({"read", "--root", config.root(), "--json"});
    ASSERT_TRUE(isInitialized(read.line())) << read.errors();
    // The process keeps running: each card line must reach the pipe as soon as it is read,
    // and the reads that time out in between (every 100 ms) print nothing.
    for (const std::uint32_t card : {1U, 22U, 333U}) {
        device.send(encodeCard(CardFormat::line, card));
        const std::string line = read.line();
        EXPECT_EQ(jsonUid(line), expectedUid(card)) << line;
    }
    read.signal(SIGTERM);
    EXPECT_EQ(read.finish(), 0) << read.errors();
}

class StopSignal : public ::testing::TestWithParam<int> {};

// Ctrl+C, a service manager's SIGTERM, a closed terminal's SIGHUP and a SIGPIPE all end a read
// the same way: at once, with the module terminated.
TEST_P(StopSignal, StopsCleanlyWithoutWaitingOutTheRead) {
    PtyPair device;
    const Configured config("line", device.slavePath(), "", 60000);
    ComidProcess read({"read", "--root", config.root(), "--json", "--trace"});
    ASSERT_TRUE(isInitialized(read.line())) << read.errors();
    read.signal(GetParam());
    EXPECT_EQ(read.finish(5000), 0) << read.errors();  // not the 60 s the read may wait
    // Terminated: the port was closed, which the device side sees as a hang-up.
    EXPECT_TRUE(device.slaveClosed(2000));
    EXPECT_NE(read.errors().find("] close"), std::string::npos) << read.errors();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE),
                         [](const ::testing::TestParamInfo<int>& tested) {
                             return std::string(sigabbrev_np(tested.param));
                         });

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
    ASSERT_TRUE(isInitialized(read.line())) << read.errors();
    device.reset();
    EXPECT_EQ(untimed(read.line()),
              R"({"event":"device_lost","reason":"Input/output error","error":5})");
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

// --reads counts every read, those that time out without a card too; --cards counts cards.
TEST(ComidRead, ReadsCountsReadsAndCardsCountsCards) {
    PtyPair device;
    const Configured config("line", device.slavePath(), "", 50);
    ComidProcess reads({"read", "--root", config.root(), "--reads", "3"});
    EXPECT_EQ(reads.finish(), 0) << reads.errors();
    EXPECT_TRUE(reads.lines().empty());

    ComidProcess cards({"read", "--root", config.root(), "--cards", "3", "--trace"});
    ASSERT_TRUE(cards.waitForError("-> 0")) << cards.errors();
    std::string five;
    for (std::uint32_t card = 1; card <= 5; ++card) {
        five += encodeCard(CardFormat::line, card);
    }
    device.send(five);
    EXPECT_EQ(cards.finish(), 0) << cards.errors();
    EXPECT_EQ(cards.lines(),
              (std::vector<std::string>{expectedUid(1), expectedUid(2), expectedUid(3)}));
}

TEST(ComidRead, JsonEveryReadHasAnEventForEachRead) {
    PtyPair device;
    const Configured config("line", device.slavePath(), "", 50);
    ComidProcess read({"read", "--root", config.root(), "--json", "--every-read", "--reads", "2"});
    EXPECT_EQ(read.finish(), 0) << read.errors();
    ASSERT_EQ(read.lines().size(), 3U);
    for (int n = 1; n <= 2; ++n) {
        const std::string start =
            R"({"event":"read","n":)" + std::to_string(n) + R"(,"uid":"","list":[],"ms":)";
        EXPECT_EQ(read.lines()[n].compare(0, start.size(), start), 0) << read.lines()[n];
    }
}

// A reader of another format than the section's: no card, and it says so: the trace shows the
// bytes and why they gave none, the installer hears once what it may mean, and the end says
// how much gave no card and why, as a line and as a summary event.
TEST(ComidRead, SaysWhatAReaderOfAnotherFormatSends) {
    PtyPair device;
    const Configured config("line", device.slavePath(), "", 50);
    ComidProcess read({"read", "--root", config.root(), "--json", "--trace", "--reads", "4"});
    ASSERT_TRUE(read.waitForError("-> 0")) << read.errors();
    std::string frames;
    for (std::uint32_t card = 1; card <= 6; ++card) {
        frames += encodeCard(CardFormat::emHex, card);
    }
    device.send(frames);
    EXPECT_EQ(read.finish(), 0) << read.errors();
    const std::string said = read.errors();
    EXPECT_TRUE(holds(said,
                      "drop no card: no line end (CR or LF) came to end the text (84 "
                      "bytes): " +
                          textutil::hexDump(frames)))
        << said;
    EXPECT_TRUE(holds(said,
                      "84 bytes and no card yet, no line end (CR or LF) came to end the "
                      "text: is the reader in another format, or at another speed? comid "
                      "detect finds out"))
        << said;
    EXPECT_TRUE(holds(said, "comid: 0 cards; 1 message(s) (84 bytes) gave no card")) << said;
    ASSERT_FALSE(read.lines().empty());
    EXPECT_EQ(untimed(read.lines().back()),
              R"({"event":"summary","cards":0,"messages_without_card":1,"bytes_without_card":84,)"
              R"("bytes_dropped":0,"reasons":[{"reason":"no line end (CR or LF) came to end the )"
              R"(text","messages":1,"bytes":84}]})");

    // With every read, each one without a card says why and with which bytes.
    ComidProcess everyRead(
        {"read", "--root", config.root(), "--json", "--every-read", "--trace", "--reads", "2"});
    ASSERT_TRUE(everyRead.waitForError("-> 0")) << everyRead.errors();
    device.send(frames);
    EXPECT_EQ(everyRead.finish(), 0) << everyRead.errors();
    ASSERT_EQ(everyRead.lines().size(), 3U);
    EXPECT_TRUE(holds(everyRead.lines()[1],
                      R"("reason":"no line end (CR or LF) came to end the text","bytes":")" +
                          textutil::hexDump(frames) + "\""))
        << everyRead.lines()[1];
    EXPECT_TRUE(holds(everyRead.lines()[2], R"("reason":"nothing arrived","bytes":"")"))
        << everyRead.lines()[2];
}

// A reader of decimal lines on a section that waits for a start byte: the bytes are dropped
// before any message begins, and the trace, the word to the installer and each read say so.
TEST(ComidRead, SaysWhatItDropsBeforeAStartByte) {
    PtyPair device;
    const Configured config("em-hex", device.slavePath(), "", 50);
    ComidProcess read(
        {"read", "--root", config.root(), "--json", "--every-read", "--trace", "--reads", "1"});
    ASSERT_TRUE(read.waitForError("-> 0")) << read.errors();
    std::string lines;
    for (std::uint32_t card = 1; card <= 6; ++card) {
        lines += encodeCard(CardFormat::line, card);
    }
    device.send(lines);
    EXPECT_EQ(read.finish(), 0) << read.errors();
    const std::string said = read.errors();
    EXPECT_TRUE(
        holds(said, "drop bytes before the start byte (72 bytes): " + textutil::hexDump(lines)))
        << said;
    EXPECT_TRUE(holds(said,
                      "72 bytes and no card yet, no start byte 02: is the reader in another "
                      "format, or at another speed? comid detect finds out"))
        << said;
    ASSERT_EQ(read.lines().size(), 2U);
    EXPECT_TRUE(holds(read.lines()[1], R"("reason":"bytes before the start byte","bytes":")" +
                                           textutil::hexDump(lines) + "\""))
        << read.lines()[1];
}

// A card that cannot be written is said on stderr, with its UID, and ends the program with 1;
// the module is terminated all the same.
TEST(ComidRead, ACardThatCannotBeWrittenEndsItWithOne) {
    PtyPair device;
    const Configured config("line", device.slavePath());
    ComidProcess full =
        ComidProcess::shell(R"("$0" read --root "$1" --trace >/dev/full)", {config.root()});
    ASSERT_TRUE(full.waitForError("-> 0")) << full.errors();
    device.send(encodeCard(CardFormat::line, 42));
    EXPECT_EQ(full.finish(), 1) << full.errors();
    EXPECT_TRUE(holds(full.errors(),
                      "comid: cannot write the card 0000000042 to standard output: "
                      "No space left on device"))
        << full.errors();
    EXPECT_TRUE(holds(full.errors(), "] close")) << full.errors();

    // With --json the first event already fails: no card is read into the void.
    ComidProcess json =
        ComidProcess::shell(R"("$0" read --root "$1" --json >/dev/full)", {config.root()});
    EXPECT_EQ(json.finish(), 1);
    EXPECT_TRUE(holds(json.errors(), "cannot write to standard output")) << json.errors();

    ComidProcess closed = ComidProcess::shell(R"("$0" read --root "$1" >&-)", {config.root()});
    EXPECT_EQ(closed.finish(), 1);
    EXPECT_TRUE(holds(closed.errors(), "standard output is closed")) << closed.errors();
}

// `comid read | head -1`: once head has its line and is gone, the next card meets a broken
// pipe; comid says so, terminates the module and exits 1, and the port is free again.
TEST(ComidRead, AnOutputPipeThatClosesEndsItWithThePortReleased) {
    PtyPair device;
    const Configured config("line", device.slavePath());
    ComidProcess pipeline = ComidProcess::shell(
        R"({ "$0" read --root "$1" --trace; echo "comid exit $?" >&2; } | head -1)",
        {config.root()});
    ASSERT_TRUE(pipeline.waitForError("-> 0")) << pipeline.errors();
    device.send(encodeCard(CardFormat::line, 1));
    EXPECT_EQ(pipeline.line(), expectedUid(1)) << pipeline.errors();
    // Cards written before head has gone still fit the pipe; a bounded few more find it gone.
    for (std::uint32_t card = 2; card < 20 && !pipeline.waitForError("comid exit", 300); ++card) {
        device.send(encodeCard(CardFormat::line, card));
    }
    EXPECT_EQ(pipeline.finish(), 0);
    const std::string errors = pipeline.errors();
    EXPECT_TRUE(holds(errors, "to standard output: Broken pipe")) << errors;
    EXPECT_TRUE(holds(errors, "comid exit 1")) << errors;
    EXPECT_TRUE(holds(errors, "] close")) << errors;
    EXPECT_TRUE(device.slaveClosed(2000));
#ifdef TIOCGEXCL
    // Left exclusive, the terminal would refuse every unprivileged opener (root opens it anyway,
    // so ask the terminal itself).
    const int fd = ::open(device.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int exclusive = -1;
    EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    ::close(fd);
#endif
    ComidProcess again({"read", "--root", config.root(), "--cards", "1", "--trace"});
    ASSERT_TRUE(again.waitForError("-> 0")) << again.errors();
    device.send(encodeCard(CardFormat::line, 77));
    EXPECT_EQ(again.line(), expectedUid(77)) << again.errors();
    EXPECT_EQ(again.finish(), 0) << again.errors();
}

// The device unplugged and plugged in again (the configured port is a symbolic link): each
// state change is an event with its reason.
TEST(ComidRead, JsonTellsTheDeviceGoingAwayAndComingBack) {
    TempFolder folder;
    const std::string link = folder.file("reader");
    const auto pointLinkAt = [&](const std::string& target) {
        const std::string next = folder.file("reader.next");
        std::filesystem::create_symlink(target, next);
        std::filesystem::rename(next, link);
    };
    testing_support::writeExampleConfig(folder, "line", link, 200);
    auto device = std::make_unique<PtyPair>();
    pointLinkAt(device->slavePath());
    ComidProcess read({"read", "--root", folder.path(), "--json", "--reconnect", "--trace"});
    ASSERT_TRUE(isInitialized(read.line())) << read.errors();

    device->closeMaster();
    pointLinkAt(folder.file("absent"));
    EXPECT_EQ(untimed(read.line()),
              R"({"event":"device_lost","reason":"Input/output error","error":5})")
        << read.errors();
    const std::string attempt = read.line();
    EXPECT_TRUE(holds(attempt, R"({"event":"reconnect","attempt":1,"reason":")")) << attempt;
    EXPECT_TRUE(holds(attempt, "No such file or directory")) << attempt;
    EXPECT_TRUE(holds(untimed(attempt), R"("retry_ms":500})")) << attempt;

    device = std::make_unique<PtyPair>();
    pointLinkAt(device->slavePath());
    std::string back = read.line();
    for (int more = 0; more < 10 && holds(back, R"("event":"reconnect")"); ++more) {
        back = read.line();  // attempts that failed before the device was back
    }
    EXPECT_TRUE(holds(back, R"({"event":"device_back","attempt":)")) << back << read.errors();
    device->send(encodeCard(CardFormat::line, 5));
    EXPECT_EQ(jsonUid(read.line()), expectedUid(5)) << read.errors();
    read.signal(SIGTERM);
    EXPECT_EQ(read.finish(), 0) << read.errors();
}

TEST(ComidRead, NamesTheProgramThatHoldsThePort) {
    PtyPair device;
    const Configured config("line", device.slavePath());
    ComidProcess first({"read", "--root", config.root(), "--trace"});
    ASSERT_TRUE(first.waitForError("-> 0")) << first.errors();
    ComidProcess second({"read", "--root", config.root(), "--reads", "1"});
    EXPECT_EQ(second.finish(), 1);
    EXPECT_TRUE(holds(second.errors(), "Device or resource busy; it is held by comid (pid "))
        << second.errors();
}

TEST(ComidRead, SuggestsTheDeviceMeantByABareName) {
    if (!std::filesystem::exists("/dev/ttyS0") || std::filesystem::exists("ttyS0")) {
        GTEST_SKIP() << "needs /dev/ttyS0, and no ttyS0 in the current folder";
    }
    const Configured config("line", "ttyS0");
    ComidProcess read({"read", "--root", config.root(), "--reads", "1"});
    EXPECT_EQ(read.finish(), 1);
    EXPECT_TRUE(holds(read.errors(), "No such file or directory; did you mean /dev/ttyS0?"))
        << read.errors();
}

class CheckEachSection : public ::testing::TestWithParam<const char*> {};

TEST_P(CheckEachSection, ExplainsTheModeAndASample) {
    PtyPair device;  // a serial port that exists
    const Configured config(GetParam(), device.slavePath());
    ComidProcess check({"check", "--root", config.root()});
    EXPECT_EQ(check.finish(), 0) << check.errors();
    std::string out;
    for (const std::string& line : check.lines()) {
        out += line + "\n";
    }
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
    for (const std::string& line : check.lines()) {
        out += line + "\n";
    }
    EXPECT_NE(out.find("error: number-serials holds the position 9"), std::string::npos) << out;
    EXPECT_NE(out.find("unknown key \"tmeouts\""), std::string::npos) << out;
}

TEST(ComidDemo, ReadsOneCardOfEachExampleSection) {
    ComidProcess demo({"demo"});
    EXPECT_EQ(demo.finish(20000), 0) << demo.errors();
    std::vector<std::string> kinds;
    for (const std::string& line : demo.lines()) {
        std::istringstream words(line);
        std::string number;
        std::string kind;
        if (line.size() > 4 && line.compare(line.size() - 4, 4, "  ok") == 0 &&
            words >> number >> kind) {
            kinds.push_back(kind);
        }
    }
    const std::vector<std::string> serialKinds = comid::formatNames();
    EXPECT_EQ(kinds, serialKinds);
    ASSERT_FALSE(demo.lines().empty());
    const std::string all = std::to_string(serialKinds.size());
    EXPECT_EQ(demo.lines().back().find(all + " of " + all + " cards read correctly"), 0U)
        << demo.lines().back();
}

}  // namespace
