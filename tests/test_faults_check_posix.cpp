// comid check on damaged or odd configuration files: each problem that the reader passes
// over without a word is named on an "error:" or "warning:" line.
#include <gtest/gtest.h>

#include <string>

#include "comid_process.h"
#include "temp_folder.h"

namespace {

using testing_support::ComidProcess;
using testing_support::TempFolder;

struct CheckCase {
    const char* name;
    std::string settings;  // the settings file; empty: none at all
    const char* named;     // the start of the result line that names the problem ({root}: the
                           // base folder)
    int exitCode;
};

void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string kReader = "[comid]\ntype=udp\nport=9750\n";

class CheckNames : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckNames, TheProblem) {
    const CheckCase& c = GetParam();
    TempFolder folder;
    folder.write("config/devices/hardware_COMID.ini", "[common]\nsection=\n");
    if (!c.settings.empty()) {
        folder.write("config/static.ini", c.settings);
    }
    ComidProcess check({"check", "--no-open", "--root", folder.path()});
    EXPECT_EQ(check.finish(), c.exitCode) << check.errors();
    std::string named = c.named;
    const std::size_t root = named.find("{root}");
    if (root != std::string::npos) {
        named.replace(root, 6, folder.path());
    }
    std::string out;
    bool found = false;
    for (const std::string& line : check.lines()) {
        out += line + "\n";
        found = found || line.find("  " + named) == 0;
    }
    EXPECT_TRUE(found) << "no line starts with \"" << named << "\" in\n" << out;
}

INSTANTIATE_TEST_SUITE_P(
    DamagedFiles, CheckNames,
    ::testing::Values(
        CheckCase{"Missing", "", "error: the settings file ", 1},
        CheckCase{"ZeroBytes", kReader + std::string("time\0outs=100\n", 14),
                  "error: the settings file {root}/config/static.ini is not text: it holds zero "
                  "bytes",
                  1},
        CheckCase{"ValueLongerThanTheBuffer", kReader + "readcmd=" + std::string(1500, '1'),
                  "warning: the value of \"readcmd\" is 1500 characters long: the reader reads "
                  "only its first 1023",
                  0},
        CheckCase{"SectionAgain", kReader + "[comid]\ntimeouts=100\n",
                  "warning: section [comid] appears again at line 4", 0},
        CheckCase{"KeyAgain", kReader + "port=9751\n",
                  "warning: [comid] holds \"port\" again at line 4 (first at line 3)", 0},
        CheckCase{"KeyAboveEverySection", "timeouts=100\n" + kReader,
                  "warning: line 1 of {root}/config/static.ini (\"timeouts=100\") comes before any "
                  "[section]",
                  0},
        CheckCase{"LineWithoutEquals", kReader + "timeouts 100\n",
                  "warning: line 4 of [comid] (\"timeouts 100\") is not key=value", 0},
        CheckCase{"SectionNotClosed", kReader + "[line\n",
                  "warning: line 4 of {root}/config/static.ini (\"[line\") opens a section name "
                  "without closing it",
                  0},
        CheckCase{"NumberBeyond32Bits", kReader + "timeouts=4294967496\n",
                  "warning: \"timeouts\" is \"4294967496\", which the reader reads as 200", 0},
        CheckCase{"NotANumber", kReader + "max-length=0x08\n",
                  "warning: \"max-length\" is \"0x08\", which the reader reads as 0", 0},
        CheckCase{"PositionWrapsNegative", kReader + "max-length=8\nnumber-serials=3|4294967295\n",
                  "error: number-serials holds the position -1", 1}),
    [](const ::testing::TestParamInfo<CheckCase>& tested) {
        return std::string(tested.param.name);
    });

// How long a card read can last, stated for the configuration: at 9600 baud with a 25 ms gap,
// 13 x (25 + 1.04) ms behind the time-out for a line of ten digits and its line end; and when
// nothing limits a message's length, what would.
INSTANTIATE_TEST_SUITE_P(
    ReadLimit, CheckNames,
    ::testing::Values(
        CheckCase{"OfALineOfTenDigits",
                  "[comid]\nend-by-enter=1\ndecimal-number=1\nnumber-length=10\n",
                  "a card read lasts at most 539 ms: up to 200 ms (timeouts) for a message to "
                  "begin, then 339 ms for it and any further reads: the longest message these "
                  "settings take, 12 bytes (number-length 10 and two characters more)",
                  0},
        CheckCase{"OverUdp", kReader + "timeouts=300\n",
                  "a card read lasts at most 600 ms: up to 300 ms (timeouts) for a message to "
                  "begin, then 300 ms for the datagrams that complete it",
                  0},
        CheckCase{"WithoutALength", "[comid]\nend-by-enter=1\n",
                  "hint: nothing here limits a message's length", 0}),
    [](const ::testing::TestParamInfo<CheckCase>& tested) {
        return std::string(tested.param.name);
    });

}  // namespace
