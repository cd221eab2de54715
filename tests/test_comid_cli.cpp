// The command line's judgement in-process: which names are near a mistyped one, which fix a
// user who may not open a serial port is given, and how texts are written into JSON.
#include <gtest/gtest.h>

#include <chrono>

#include "clock_text.h"
#include "json.h"
#include "port_advice.h"
#include "suggest.h"

namespace {

using comid::DeviceAccess;
using textutil::nearestNames;

struct NearCase {
    std::string word;
    std::vector<std::string> candidates;
    std::vector<std::string> near;
};

void PrintTo(const NearCase& c, std::ostream* out) {
    *out << '"' << c.word << '"';
}

class NearestNames : public ::testing::TestWithParam<NearCase> {};

TEST_P(NearestNames, AreThoseAFewEditsAwayOrStartedBest) {
    EXPECT_EQ(nearestNames(GetParam().word, GetParam().candidates), GetParam().near);
}

const std::vector<std::string> kCommands{"read", "check", "sim", "demo", "ports"};
const std::vector<std::string> kReadOptions{
    "--cards", "--reads",  "--json",       "--every-read", "--trace",    "--reconnect",
    "--root",  "--plugin", "--device-key", "--lang-code",  "--translate"};

INSTANTIATE_TEST_SUITE_P(
    Words, NearestNames,
    ::testing::Values(
        NearCase{"reed", kCommands, {"read"}},
        NearCase{"chekc", kCommands, {"check"}},  // a swap is one edit
        NearCase{"READ", kCommands, {"read"}}, NearCase{"por", kCommands, {"ports"}},  // started
        NearCase{"xyz", kCommands, {}},
        NearCase{"s", kCommands, {}},  // one letter is too little to go on
        NearCase{"--jsno", kReadOptions, {"--json"}}, NearCase{"--read", kReadOptions, {"--reads"}},
        NearCase{"--rec", kReadOptions, {"--reconnect"}},
        NearCase{"--rot", kReadOptions, {"--root"}}, NearCase{"--card", kReadOptions, {"--cards"}},
        NearCase{"--verbose", kReadOptions, {}}));

TEST(NearestNames, AnExactNameIsNoSuggestionButACaseSlipIs) {
    EXPECT_EQ(nearestNames("ttyUSB0", {"ttyUSB0"}), std::vector<std::string>{});
    EXPECT_EQ(nearestNames("ttyusb0", {"ttyUSB0", "ttyS0"}, 1),
              std::vector<std::string>{"ttyUSB0"});
}

// A user "kiosk" (in no group of the device's unless a case says so) and a device.
DeviceAccess device(const std::string& owner, const std::string& group, unsigned mode) {
    DeviceAccess access;
    access.device = "/dev/ttyUSB0";
    access.owner = owner;
    access.group = group;
    access.mode = mode;
    access.user = "kiosk";
    access.serialGroup = "dialout";
    return access;
}

struct AdviceCase {
    const char* what;
    DeviceAccess access;
    std::string says;     // a part the advice must hold
    std::string saysNot;  // a part it must not hold ("" for none)
};

void PrintTo(const AdviceCase& c, std::ostream* out) {
    *out << c.what;
}

class PermissionAdvice : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(PermissionAdvice, GivesTheFixThatApplies) {
    const std::string advice = comid::permissionAdviceFor(GetParam().access);
    EXPECT_NE(advice.find(GetParam().says), std::string::npos) << advice;
    if (!GetParam().saysNot.empty()) {
        EXPECT_EQ(advice.find(GetParam().saysNot), std::string::npos) << advice;
    }
}

AdviceCase listedNotYetLoggedIn() {
    AdviceCase c{"in the group since this login", device("root", "dialout", 0660),
                 "log in again (or run: newgrp dialout)", "usermod"};
    c.access.listedInGroup = true;
    return c;
}

AdviceCase allowedYetRefused() {
    AdviceCase c{"the permissions allow it", device("root", "dialout", 0660),
                 "something else refuses", "usermod"};
    c.access.inGroup = true;
    return c;
}

AdviceCase pseudoTerminal() {
    AdviceCase c{"another user's terminal", device("alice", "tty", 0620), "run comid as alice",
                 "udev"};
    c.access.pseudoTerminal = true;
    return c;
}

AdviceCase groupPseudoTerminal() {
    AdviceCase c{"a pseudo-terminal of the dialout group's", device("root", "dialout", 0660),
                 "sudo usermod -aG dialout kiosk", "run comid as"};
    c.access.pseudoTerminal = true;
    return c;
}

AdviceCase rootOnlyAndInDialout() {
    AdviceCase c{"root only, already in dialout", device("root", "root", 0600), "udev rule",
                 "usermod"};
    c.access.inGroup = true;  // of the serial group, not the device's
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Devices, PermissionAdvice,
    ::testing::Values(
        AdviceCase{"the dialout group's", device("root", "dialout", 0660),
                   "/dev/ttyUSB0 is crw-rw---- root:dialout: join its group with: sudo usermod "
                   "-aG dialout kiosk, then log in again",
                   "udev"},
        // Joining a group does not help with a root:root 0600 device: only a udev rule does.
        AdviceCase{"root:root 0600", device("root", "root", 0600),
                   "crw------- root:root: only root may open it; give it a group with a udev "
                   "rule, e.g. a line in /etc/udev/rules.d/60-serial-reader.rules: "
                   "KERNEL==\"ttyUSB0\", GROUP=\"dialout\", MODE=\"0660\"",
                   "usermod -aG root"},
        AdviceCase{"a group without the right to write", device("root", "dialout", 0640),
                   "udev rule", "usermod -aG dialout kiosk, then"},
        AdviceCase{"the root group's, though it may", device("root", "root", 0660), "udev rule",
                   "usermod -aG root"},
        listedNotYetLoggedIn(), allowedYetRefused(), pseudoTerminal(), groupPseudoTerminal(),
        rootOnlyAndInDialout()));

TEST(PermissionAdvice, RootNeedsNone) {
    DeviceAccess access = device("root", "root", 0600);
    access.root = true;
    EXPECT_TRUE(comid::permissionsAllow(access));
    EXPECT_EQ(comid::permissionAdviceFor(access), "");
}

// JSON is UTF-8: a folder's name in any script stays as it is; what is no UTF-8 keeps each
// byte as the code point of its value, and control characters are escaped.
TEST(JsonStrings, KeepUtf8AndEscapeWhatIsNot) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"C:\\Kasse \xc3\x9c\\\xe8\xaf\xbb", "\"C:\\\\Kasse \xc3\x9c\\\\\xe8\xaf\xbb\""},
        {"Kasse \xdc", R"("Kasse \u00dc")"},
        {"\xe8\xaf", R"("\u00e8\u00af")"},
        {"a\"b\r\n\x7f", R"("a\"b\u000d\u000a\u007f")"},
    };
    for (const auto& [text, json] : cases) {
        EXPECT_EQ(comid::jsonString(text), json);
    }
}

// The wall-clock time of an event: RFC 3339, UTC, milliseconds, across leap days, centuries
// and times before 1970 (a clock set wrong is still shown as it is).
TEST(EventTime, IsRfc3339InUtcWithMilliseconds) {
    const std::vector<std::pair<long long, std::string>> cases{
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400123, "2000-02-29T00:00:00.123Z"},
        {1709251199999, "2024-02-29T23:59:59.999Z"},
        {4102444800000, "2100-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {1793525405007, "2026-11-01T09:30:05.007Z"},
    };
    for (const auto& [ms, text] : cases) {
        const std::chrono::system_clock::time_point when{std::chrono::milliseconds(ms)};
        EXPECT_EQ(comid::rfc3339Utc(when), text) << ms;
    }
}

}  // namespace
