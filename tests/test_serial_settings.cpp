// The serial transport's parameter and port texts, understood and written back: the same
// parser on every platform, and one table of port texts with each platform's device.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "com_communicator.h"

namespace {

using kutility::Parity;
using kutility::SerialSettings;
using kutility::StopBits;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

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
                  })},
        ParseCase{"9600,N,8,1,start=02,end=03", settingsWith([](SerialSettings& s) {
                      s.startByte = 0x02;
                      s.endByte = 0x03;
                  })},
        ParseCase{"Start=aa,len=8", settingsWith([](SerialSettings& s) {
                      s.startByte = 0xAA;
                      s.length = 8;
                  })},
        ParseCase{"start=0", settingsWith([](SerialSettings& s) { s.startByte = 0; })}));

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
                      "end=0A,end=03", "end=0A,8", "9600 N 8 1", std::string("9600\0", 5),
                      "start=", "start=100", "start=GG", "start=0x02", "start=02,start=03",
                      "start=03,end=03"));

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
    const std::vector<std::string> tokens = {"9600", "0",    "1",
                                             "1.5",  "2",    "5",
                                             "8",    "N",    "e",
                                             "M",    ",",    "start",
                                             ",",    ",",    "=",
                                             "gap",  "end",  "len",
                                             "auto", "0A",   "ff",
                                             "12",   " ",    "\t",
                                             "\xff", "\x80", "-",
                                             "2048", "2049", "9",
                                             "GAP",  "x",    std::string(1, '\0')};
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
    const struct {
        const char* text;
        const char* posix;
        const char* windows;  // the device namespace, which also reaches COM10 and above
    } cases[] = {
        {"1", "/dev/ttyS0", "\\\\.\\COM1"},
        {"COM1", "/dev/ttyS0", "\\\\.\\COM1"},
        {"3", "/dev/ttyS2", "\\\\.\\COM3"},
        {"COM3", "/dev/ttyS2", "\\\\.\\COM3"},
        {"com9", "/dev/ttyS8", "\\\\.\\COM9"},
        {"COM10", "/dev/ttyS9", "\\\\.\\COM10"},
        {"com12", "/dev/ttyS11", "\\\\.\\COM12"},
        {"33", "/dev/ttyS32", "\\\\.\\COM33"},
        {"Com256", "/dev/ttyS255", "\\\\.\\COM256"},
        {"Com4096", "/dev/ttyS4095", "\\\\.\\COM4096"},
        {"007", "/dev/ttyS6", "\\\\.\\COM7"},
        // Anything else is a device path, used as given.
        {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb-x", "/dev/serial/by-id/usb-x", "/dev/serial/by-id/usb-x"},
        {"\\\\.\\CNCA0", "\\\\.\\CNCA0", "\\\\.\\CNCA0"},
        {"COMX", "COMX", "COMX"},
        {"COM", "COM", "COM"},
        {"COM1:", "COM1:", "COM1:"},
        {"ttyS1", "ttyS1", "ttyS1"},
    };
    for (const auto& c : cases) {
        std::string path;
        EXPECT_TRUE(kutility::serialDevicePath(c.text, path)) << c.text;
        EXPECT_EQ(path, kWindows ? c.windows : c.posix) << c.text;
    }
    for (const char* bad : {"", "0", "COM0", "com00", "4097", "COM99999999999999999999"}) {
        std::string path = "unchanged";
        std::string error;
        EXPECT_FALSE(kutility::serialDevicePath(bad, path, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_EQ(path, "unchanged") << bad;
    }
}

}  // namespace
