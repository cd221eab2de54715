// comid detect as an installer runs it: a simulated reader of each example kind on a
// pseudo-terminal, its line played as a UART so that every wrong speed tried gives garbage, and
// the section, line and card detect settles on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "card_format_print.h"
#include "card_formats.h"
#include "comid_process.h"
#include "pty_pair.h"
#include "temp_folder.h"

namespace {

using comid::CardFormat;
using testing_support::ComidProcess;
using testing_support::PtyPair;
using testing_support::TempFolder;

// The value of a text field of a JSON line, or "(absent)".
std::string jsonText(const std::string& line, const std::string& key) {
    const std::regex field("\"" + key + "\":\"([^\"]*)\"");
    std::smatch match;
    return std::regex_search(line, match, field) ? match[1].str() : "(absent)";
}

// `comid sim` on a pseudo-terminal with a line of its own.
struct Reader {
    Reader(CardFormat format, const std::string& line, std::vector<std::string> more = {})
        : sim(arguments(format, line, std::move(more))), path(sim.line()) {}

    static std::vector<std::string> arguments(CardFormat format, const std::string& line,
                                              std::vector<std::string> more) {
        std::vector<std::string> args{"sim", "--pty",    "--param",
                                      line,  "--format", comid::formatName(format)};
        if (format == CardFormat::binaryPoll) {
            args.insert(args.end(), {"--on-command", "02 52 03"});
        } else {
            args.insert(args.end(), {"--every", "500"});
        }
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    ComidProcess sim;
    std::string path;
};

struct Verdict {
    int exit = -1;
    std::string json;  // the last line of output
    std::string errors;
};

Verdict detect(const std::vector<std::string>& args, int seconds = 30) {
    std::vector<std::string> words{"detect", "--json", "--seconds", std::to_string(seconds)};
    words.insert(words.end(), args.begin(), args.end());
    ComidProcess detect(words);
    Verdict verdict;
    verdict.exit = detect.finish(40000);
    verdict.json = detect.lines().empty() ? std::string() : detect.lines().back();
    verdict.errors = detect.errors();
    return verdict;
}

// The line speed a terminal is set to, or 0 when it cannot be read.
speed_t terminalSpeed(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios settings{};
    const bool read = fd >= 0 && ::tcgetattr(fd, &settings) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return read ? cfgetispeed(&settings) : 0;
}

struct SettleCase {
    CardFormat format;
    std::string line;   // the simulated reader's
    std::string param;  // what detect must find
};

void PrintTo(const SettleCase& c, std::ostream* out) {
    *out << comid::formatName(c.format) << " at " << c.line;
}

class DetectSettles : public ::testing::TestWithParam<SettleCase> {};

// detect starts at 9600 and goes on to 115200 and 19200: a reader at 19200 is first heard at
// two wrong speeds.
TEST_P(DetectSettles, OnTheSectionAndLineOfTheReader) {
    const SettleCase& c = GetParam();
    Reader reader(c.format, c.line);
    ASSERT_EQ(reader.path.rfind("/dev/", 0), 0U) << reader.path;
    const speed_t before = terminalSpeed(reader.path);
    const Verdict verdict = detect({reader.path});
    EXPECT_EQ(terminalSpeed(reader.path), before) << "detect left the port at another speed";
    EXPECT_EQ(verdict.exit, 0) << verdict.errors;
    EXPECT_EQ(jsonText(verdict.json, "section"), comid::formatName(c.format)) << verdict.errors;
    EXPECT_EQ(jsonText(verdict.json, "param"), c.param) << verdict.errors;
    EXPECT_EQ(jsonText(verdict.json, "port"), reader.path);
    EXPECT_NE(verdict.json.find("\"cards\":[{\"n\":1,"), std::string::npos) << verdict.json;
}

std::string atSpeed(CardFormat format, const std::string& speed) {
    switch (format) {
        case CardFormat::line:
            return speed + ",N,8,1,end=0A";
        case CardFormat::stx:
            return speed + ",N,8,1,start=02,end=03";
        case CardFormat::fixed:
            return speed + ",N,8,1,len=10";
        case CardFormat::binary:
        case CardFormat::bcd:
            return speed + ",N,8,1,start=02,len=8";
        case CardFormat::emHex:
        case CardFormat::emHexCrLf:
            return speed + ",N,8,1,start=02,end=03";
        case CardFormat::binaryPoll:
            return speed + ",N,8,1,start=AA,len=8";
    }
    return speed;
}

std::vector<SettleCase> settleCases() {
    std::vector<SettleCase> cases;
    for (const CardFormat format : comid::allFormats()) {
        cases.push_back({format, "19200,N,8,1", atSpeed(format, "19200")});
    }
    for (const CardFormat format : {CardFormat::line, CardFormat::binary}) {
        for (const char* speed : {"9600", "38400", "57600", "115200"}) {
            cases.push_back({format, std::string(speed) + ",N,8,1", atSpeed(format, speed)});
        }
    }
    // Seven data bits with even parity, heard as eight bits with the parity on top.
    cases.push_back({CardFormat::stx, "9600,E,7,1", "9600,E,7,1,start=02,end=03"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Readers, DetectSettles, ::testing::ValuesIn(settleCases()),
                         [](const ::testing::TestParamInfo<SettleCase>& param) {
                             std::string name = std::string(comid::formatName(param.param.format)) +
                                                "_" + param.param.line;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// Bytes that no section reads, however long: detect says so and ends with 1.
TEST(Detect, SaysNoneForNoise) {
    PtyPair line;
    std::thread noise([&line] {
        std::mt19937 random(7);
        for (int i = 0; i < 25; ++i) {
            std::string bytes(12, '\0');
            for (char& c : bytes) {
                c = static_cast<char>(random());
            }
            line.send(bytes);
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 200);
        }
    });
    const Verdict verdict = detect({line.slavePath()}, 4);
    noise.join();
    EXPECT_EQ(verdict.exit, 1);
    EXPECT_NE(verdict.json.find("\"ok\":false"), std::string::npos) << verdict.json;
    EXPECT_EQ(jsonText(verdict.json, "section"), "");
    EXPECT_NE(verdict.errors.find("no section read the presentations"), std::string::npos)
        << verdict.errors;
}

TEST(Detect, APortThatCannotBeOpenedSaysWhyAndEndsWithOne) {
    const Verdict verdict = detect({"/dev/no-such-reader"});
    EXPECT_EQ(verdict.exit, 1);
    EXPECT_NE(verdict.errors.find("cannot open the port \"/dev/no-such-reader\""),
              std::string::npos)
        << verdict.errors;
}

// A reader on UDP: each datagram one message of whichever kind, the section written for UDP.
TEST(Detect, NamesTheSectionOfAReaderOnUdp) {
    const std::string listen = "127.0.0.1:9763";
    ComidProcess detect({"detect", "--udp", listen, "--json", "--seconds", "20"});
    ASSERT_TRUE(detect.waitForError("listening on")) << detect.errors();
    ComidProcess sim(
        {"sim", "--udp", listen, "--format", "em-hex", "--every", "300", "--count", "6"});
    EXPECT_EQ(detect.finish(30000), 0) << detect.errors();
    ASSERT_FALSE(detect.lines().empty());
    EXPECT_EQ(jsonText(detect.lines().back(), "section"), "em-hex");
    EXPECT_EQ(jsonText(detect.lines().back(), "param"), "127.0.0.1");
    EXPECT_EQ(sim.finish(), 0);
}

// --write adds the section found and selects it; an existing file is kept as a backup and a
// section of the same name with other settings stays as it was.
TEST(Detect, WritesTheSectionIntoAConfiguration) {
    TempFolder folder;
    const std::string file = folder.file("config/static.ini");
    folder.write("config/static.ini", "[comid]\nselect-section=mine\n\n[line]\ntype=com\nport=9\n");
    Reader reader(CardFormat::line, "9600,N,8,1");
    const Verdict verdict = detect({reader.path, "--write", file});
    EXPECT_EQ(verdict.exit, 0) << verdict.errors;
    const std::string written = folder.read("config/static.ini");
    EXPECT_NE(written.find("select-section=line-2\n"), std::string::npos) << written;
    EXPECT_NE(written.find("[line]\ntype=com\nport=9\n"), std::string::npos) << written;
    EXPECT_NE(written.find("[line-2]\n"), std::string::npos) << written;
    EXPECT_NE(written.find("port=" + reader.path + "\n"), std::string::npos) << written;
    EXPECT_NE(written.find("param=9600,N,8,1,end=0A\n"), std::string::npos) << written;
    EXPECT_EQ(folder.read("config/static.ini.bak"),
              "[comid]\nselect-section=mine\n\n[line]\ntype=com\nport=9\n");
    EXPECT_NE(verdict.errors.find("kept as"), std::string::npos) << verdict.errors;

    // What it wrote reads cards: comid check finds the section and opens the port.
    ComidProcess check({"check", "--root", folder.path()});
    EXPECT_EQ(check.finish(), 0) << check.errors();
}

}  // namespace
