// comid check tells the truth: on the same configuration it fails exactly where comid read
// cannot initialise, because it opens what read would open.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "com_communicator.h"
#include "comid_process.h"
#include "pty_pair.h"
#include "temp_folder.h"
#include "udp_peer.h"

namespace {

using testing_support::ComidProcess;
using testing_support::freeUdpPort;
using testing_support::PtyPair;
using testing_support::TempFolder;
using testing_support::UdpPeer;

// What a case holds while both programs run: a device, a port held by another, ...
struct Scene {
    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<COMCommunicator> holder;
    std::unique_ptr<UdpPeer> peer;
    TempFolder folder;
};

struct Case {
    const char* name;
    // The reader's section for the scene.
    std::function<std::string(Scene&)> section;
    int exitCode;  // of both programs
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

std::string serialOn(const std::string& port) {
    return "type=com\nport=" + port + "\n";
}

class CheckAndRead : public ::testing::TestWithParam<Case> {};

TEST_P(CheckAndRead, Agree) {
    const Case& c = GetParam();
    Scene scene;
    scene.folder.write("config/static.ini", "[comid]\ntimeouts=50\n" + c.section(scene));
    ComidProcess check({"check", "--root", scene.folder.path()});
    const int checked = check.finish();
    ComidProcess read({"read", "--reads", "1", "--root", scene.folder.path()});
    const int read_ = read.finish();
    std::string out;
    for (const std::string& line : check.lines()) {
        out += line + "\n";
    }
    EXPECT_EQ(checked, c.exitCode) << out;
    EXPECT_EQ(read_, c.exitCode) << read.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Ports, CheckAndRead,
    ::testing::Values(
        Case{"SerialDevice",
             [](Scene& s) {
                 s.pty = std::make_unique<PtyPair>();
                 return serialOn(s.pty->slavePath());
             },
             0},
        Case{"SerialPortInUse",
             [](Scene& s) {
                 s.pty = std::make_unique<PtyPair>();
                 s.holder = std::make_unique<COMCommunicator>();
                 EXPECT_EQ(s.holder->open(s.pty->slavePath(), ""), 0);
                 return serialOn(s.pty->slavePath());
             },
             1},
        Case{"SerialPortAbsent", [](Scene&) { return serialOn("/dev/ttyNoSuchPort"); }, 1},
        Case{"Directory", [](Scene& s) { return serialOn(s.folder.path()); }, 1},
        Case{"DevNull", [](Scene&) { return serialOn("/dev/null"); }, 1},
        Case{"RegularFile",
             [](Scene& s) { return serialOn(s.folder.write("not-a-terminal", "x")); }, 1},
        Case{"UdpPortFree",
             [](Scene&) { return "type=udp\nport=" + std::to_string(freeUdpPort()) + "\n"; }, 0},
        Case{"UdpPortInUse",
             [](Scene& s) {
                 s.peer = std::make_unique<UdpPeer>();
                 return "type=udp\nport=127.0.0.1:" + std::to_string(s.peer->port()) + "\n";
             },
             1},
        Case{"UdpReaderNameUnknown",
             [](Scene&) {
                 return "type=udp\nport=" + std::to_string(freeUdpPort()) +
                        "\nparam=no-such-reader.invalid\n";
             },
             1},
        Case{"UdpPortTextMalformed", [](Scene&) { return std::string("type=udp\nport=x:y\n"); },
             1}),
    [](const ::testing::TestParamInfo<Case>& tested) { return std::string(tested.param.name); });

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A file or a folder named as the port: both programs say what it is, once.
TEST(CheckAndRead, SayOnceThatAFileOrFolderIsNoSerialPort) {
    TempFolder folder;
    for (const std::string& port :
         {folder.write("not-a-terminal", "x"), folder.path() + "/config"}) {
        folder.write("config/static.ini", "[comid]\ntimeouts=50\n" + serialOn(port));
        ComidProcess check({"check", "--root", folder.path()});
        EXPECT_EQ(check.finish(), 1);
        std::string refusal;
        for (const std::string& line : check.lines()) {
            if (line.find("error: cannot open serial port " + port) != std::string::npos) {
                refusal = line;
            }
        }
        EXPECT_EQ(occurrences(refusal, "not a serial port"), 1U) << port << ": " << refusal;
        ComidProcess read({"read", "--reads", "1", "--root", folder.path()});
        EXPECT_EQ(read.finish(), 1);
        EXPECT_EQ(occurrences(read.errors(), "not a serial port"), 1U) << read.errors();
    }
}

// Settings that are legal but suspicious: both programs name the problem and go on; with
// --strict both refuse them, and read opens nothing.
struct Warned {
    const char* name;
    std::string settings;  // the settings file; {port}: a free UDP port
    bool deviceFileIsAFolder;
    const char* warning;  // part of the warning both print
    // Without --strict read would wait for days for its one card: not run.
    bool readWaitsLong = false;
};

void PrintTo(const Warned& c, std::ostream* out) {
    *out << c.name;
}

class WarningsAndStrict : public ::testing::TestWithParam<Warned> {};

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

TEST_P(WarningsAndStrict, AreTheSameForCheckAndRead) {
    const Warned& c = GetParam();
    TempFolder folder;
    std::string settings = c.settings;
    const std::size_t at = settings.find("{port}");
    if (at != std::string::npos) {
        settings.replace(at, 6, std::to_string(freeUdpPort()));
    }
    if (!settings.empty()) {
        folder.write("config/static.ini", settings);
    }
    if (c.deviceFileIsAFolder) {
        std::filesystem::create_directories(folder.path() + "/config/devices/hardware_COMID.ini");
    }
    ComidProcess check({"check", "--no-open", "--root", folder.path()});
    EXPECT_EQ(check.finish(), 0);
    EXPECT_NE(joined(check.lines()).find(c.warning), std::string::npos) << joined(check.lines());
    if (!c.readWaitsLong) {
        ComidProcess read({"read", "--reads", "1", "--root", folder.path()});
        EXPECT_EQ(read.finish(), 0) << read.errors();
        EXPECT_NE(read.errors().find("comid: warning: "), std::string::npos) << read.errors();
        EXPECT_NE(read.errors().find(c.warning), std::string::npos) << read.errors();
    }

    ComidProcess strictCheck({"check", "--strict", "--no-open", "--root", folder.path()});
    EXPECT_EQ(strictCheck.finish(), 1);
    ComidProcess strictRead(
        {"read", "--strict", "--json", "--reads", "1", "--root", folder.path()});
    EXPECT_EQ(strictRead.finish(), 1) << strictRead.errors();
    ASSERT_EQ(strictRead.lines().size(), 1U);
    EXPECT_EQ(strictRead.lines()[0].find(R"({"event":"initialized","ok":false,)"), 0U)
        << strictRead.lines()[0];
    EXPECT_EQ(strictRead.errors().find("opened"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, WarningsAndStrict,
    ::testing::Values(
        Warned{"MisspelledKey", "[comid]\ntype=udp\nport={port}\ntimeouts=50\nprot=5\n", false,
               "unknown key \"prot\""},
        Warned{"TypeInCapitals", "[comid]\ntype=COM\nport={port}\ntimeouts=50\n", false,
               "type is \"COM\": only \"com\" in lower case selects the serial port"},
        Warned{"UnknownKeyWithTheNearestOne", "[comid]\ntype=udp\nport={port}\ntimout=50\n", false,
               "unknown key \"timout\": the reader does not read it (did you mean "
               "\"timeouts\"?)"},
        Warned{"ComidKeysTheChosenSectionShadows",
               "[comid]\nselect-section=door\nport=/dev/ttyUSB7\n[door]\ntype=udp\nport={port}\n"
               "timeouts=50\n",
               false,
               "[comid] sets port, which the reader does not read: it reads [door] (named by "
               "\"select-section\""},
        Warned{"TimeoutOfDays", "[comid]\ntype=udp\nport={port}\ntimeouts=2147483647\n", false,
               "timeouts is 2147483647: a read waits up to 2147483 s", true},
        Warned{"TypeNeitherComNorUdp", "[comid]\ntype=serial\nport={port}\ntimeouts=50\n", false,
               "type is \"serial\": anything but \"com\" selects UDP"},
        Warned{"DeviceFileIsAFolder", "[comid]\ntype=udp\nport={port}\ntimeouts=50\n", true,
               "is not a regular file"}),
    [](const ::testing::TestParamInfo<Warned>& tested) { return std::string(tested.param.name); });

// A configuration a host cannot use: both programs refuse it (exit 1) with the reason and
// what to do, read before any port is opened; with --defaults both run on the defaults.
struct Mistake {
    const char* name;
    std::string settings;   // config/static.ini; "(none)": no config/ folder at all
    const char* rootBelow;  // --root is this folder under the base folder ("": the base)
    const char* says;       // {root}: the base folder
    const char* advises;
};

void PrintTo(const Mistake& c, std::ostream* out) {
    *out << c.name;
}

std::string withRoot(std::string text, const std::string& root) {
    for (std::size_t at = text.find("{root}"); at != std::string::npos; at = text.find("{root}")) {
        text.replace(at, 6, root);
    }
    return text;
}

class InstallerMistakes : public ::testing::TestWithParam<Mistake> {};

TEST_P(InstallerMistakes, AreRefusedWithTheReasonAndTheFix) {
    const Mistake& c = GetParam();
    TempFolder folder;
    if (c.settings != "(none)") {
        folder.write("config/static.ini", c.settings);
    }
    const std::string root = folder.path() + c.rootBelow;
    const std::string says = withRoot(c.says, folder.path());
    const std::string advises = withRoot(c.advises, folder.path());

    ComidProcess check({"check", "--no-open", "--root", root});
    EXPECT_EQ(check.finish(), 1);
    const std::string report = joined(check.lines());
    EXPECT_NE(report.find("error: " + says), std::string::npos) << report;
    EXPECT_NE(report.find(advises), std::string::npos) << report;

    // Refused before anything is opened: with every default the reader would take port 1.
    ComidProcess read({"read", "--json", "--trace", "--reads", "1", "--root", root});
    EXPECT_EQ(read.finish(), 1);
    EXPECT_NE(read.errors().find("comid: error: " + says), std::string::npos) << read.errors();
    EXPECT_NE(read.errors().find(advises), std::string::npos) << read.errors();
    EXPECT_EQ(read.errors().find("] open "), std::string::npos) << read.errors();
    ASSERT_EQ(read.lines().size(), 1U);
    EXPECT_EQ(read.lines()[0].find(R"({"event":"initialized","ok":false,)"), 0U) << read.lines()[0];

    // --defaults runs on the described defaults on purpose (here on a port given for it).
    PtyPair device;
    ComidProcess defaultsCheck(
        {"check", "--defaults", "--port", device.slavePath(), "--root", root});
    EXPECT_EQ(defaultsCheck.finish(), 0) << joined(defaultsCheck.lines());
    ComidProcess defaultsRead(
        {"read", "--defaults", "--port", device.slavePath(), "--reads", "1", "--root", root});
    EXPECT_EQ(defaultsRead.finish(), 0) << defaultsRead.errors();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, InstallerMistakes,
    ::testing::Values(
        Mistake{"NoConfigurationAtAll", "(none)", "",
                "the settings file {root}/config/static.ini does not exist",
                "the base folder {root} has no config/: start from the example configuration"},
        Mistake{"RootIsTheConfigFolder", "[comid]\ntype=udp\n", "/config",
                "the settings file {root}/config/config/static.ini does not exist",
                "the base folder is the one that holds config/: {root}, not {root}/config itself"},
        Mistake{"SectionMisspelled", "[comid]\nselect-section=em_hex\n[em-hex]\ntype=udp\n", "",
                "section [em_hex] (named by \"select-section\"",
                "did you mean [em-hex]? the sections are [comid], [em-hex]"},
        Mistake{"TruncatedBeforeItsSection", "[comid]\nselect-section=line\n[li", "",
                "section [line] (named by \"select-section\"", "the sections are [comid]"},
        Mistake{"Empty", "", "", "the settings file {root}/config/static.ini is empty", ""},
        Mistake{"Utf16WithoutItsMark", std::string("[\0c\0o\0m\0i\0d\0]\0\r\0\n\0", 18), "",
                "the settings file {root}/config/static.ini is not text the reader understands",
                "UTF-16 without a byte-order mark"},
        Mistake{"Binary",
                std::string("\x7f"
                            "ELF\x01\x01\0\0\0\0",
                            10),
                "", "the settings file {root}/config/static.ini is not text: it holds zero bytes",
                ""}),
    [](const ::testing::TestParamInfo<Mistake>& tested) { return std::string(tested.param.name); });

}  // namespace
