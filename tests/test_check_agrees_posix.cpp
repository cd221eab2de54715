// comid check tells the truth: on the same configuration it fails exactly where comid read
// cannot initialise, because it opens what read would open.
#include <gtest/gtest.h>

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
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
