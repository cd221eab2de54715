// comid demo: a simulated reader on a pseudo-terminal (on UDP 127.0.0.1 where the system has
// none, as on Windows), the example configuration pointed at it, and one card of each kind
// read through the real module.
#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "commands.h"
#include "file_path.h"
#include "host_session.h"
#include "install_layout.h"
#include "log.h"
#include "output.h"
#include "program_folder.h"
#include "scratch_folder.h"
#include "simulator.h"
#include "stop_signal.h"
#include "tzstring.h"

namespace comid {

namespace fs = std::filesystem;

namespace {

// How long after the reader starts waiting the simulated card is presented.
constexpr std::chrono::milliseconds kPresentAfter{40};

struct DemoCard {
    CardFormat format;
    std::uint32_t card;
};

// One card of each kind the example configuration has a section for, the checked ones (em-hex,
// em-hex-crlf, binary-poll) included.
const std::vector<DemoCard>& demoCards() {
    static const std::vector<DemoCard> cards{
        {CardFormat::line, 12345678U},        {CardFormat::stx, 4011223344U},
        {CardFormat::fixed, 7654321U},        {CardFormat::binary, 305419896U},
        {CardFormat::bcd, 87654321U},         {CardFormat::emHex, 2864434397U},
        {CardFormat::emHexCrLf, 3735928559U}, {CardFormat::binaryPoll, 19088743U}};
    return cards;
}

std::int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where the demo's simulated reader is: a pseudo-terminal, or a UDP address where the system
// has no pseudo-terminals.
struct DemoDevice {
    std::unique_ptr<Simulator> simulator;
    bool udp = false;
    std::string readerPort;  // UDP: the port the reader listens on, "127.0.0.1:PORT"
};

// A port on 127.0.0.1 that was free a moment ago; 0 when none could be had.
std::uint16_t freeUdpPort() {
    asio::io_context io;
    asio::ip::udp::socket probe(io);
    std::error_code error;
    probe.open(asio::ip::udp::v4(), error);
    if (!error) {
        probe.bind({asio::ip::address_v4::loopback(), 0}, error);
    }
    return error ? 0 : probe.local_endpoint(error).port();
}

bool startDevice(DemoDevice& device, std::string& error) {
    device.simulator = std::make_unique<Simulator>(SimOptions{});
    if (device.simulator->open()) {
        return true;
    }
    const std::string noPty = device.simulator->error();
    const std::uint16_t port = freeUdpPort();
    SimOptions udp;
    udp.device = SimDevice::udp;
    udp.udpTarget = "127.0.0.1:" + std::to_string(port);
    device.simulator = std::make_unique<Simulator>(udp);
    if (port != 0 && device.simulator->open()) {
        device.udp = true;
        device.readerPort = udp.udpTarget;
        return true;
    }
    error = noPty + "; nor over UDP: " +
            (port == 0 ? std::string("no free port on 127.0.0.1") : device.simulator->error());
    return false;
}

// A line of the example configuration pointed at the demo's device: the serial ports at the
// pseudo-terminal, or, over UDP, the serial settings turned into the UDP ones.
std::string pointedLine(const std::string& line, const DemoDevice& device) {
    const std::string setting = TZString::Trim(line, " \t\r");
    if (!device.udp) {
        return setting == "port=1" ? "port=" + device.simulator->devicePath() : line;
    }
    if (setting == "type=com") {
        return "type=udp";
    }
    if (setting == "port=1") {
        return "port=" + device.readerPort;
    }
    if (setting.compare(0, 10, "param=9600") == 0) {
        return "param=127.0.0.1";  // the simulator's address: no other sender is taken
    }
    return line;
}

// The example configuration, copied, pointed at the device.
bool copyExampleConfiguration(const fs::path& to, const DemoDevice& device, std::string& error) {
    const fs::path example =
        kutility::fsPath(kutility::besideProgramOr("config", COMID_DATA_FOLDER_FROM_PROGRAM));
    std::ifstream in(example / "static.ini", std::ios::binary);
    if (!in) {
        error = "the example configuration " +
                kutility::utf8Path((example / "static.ini").make_preferred()) + " is missing";
        return false;
    }
    std::ostringstream pointed;
    for (std::string line; std::getline(in, line);) {
        pointed << pointedLine(line, device) << '\n';
    }
    std::error_code failed;
    fs::create_directories(to / "config" / "devices", failed);
    fs::copy(example / "lang", to / "config" / "lang",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, failed);
    if (failed || !writeTextFile(to / "config" / "static.ini", pointed.str())) {
        error = "cannot write the demo's configuration in " + kutility::utf8Path(to);
        return false;
    }
    return true;
}

// Chooses the example section for the next card, as a device file would.
bool selectSection(const fs::path& root, CardFormat format) {
    return writeTextFile(root / "config" / "devices" / "hardware_COMID.ini",
                         std::string("[common]\nsection=") + formatName(format) + "\n");
}

class Demo {
public:
    explicit Demo(const CommonOptions& common) : m_common(common) {}

    int run() {
        if (m_scratch.path().empty()) {
            logLine(LogLevel::error, "demo: cannot create a temporary folder");
            return kExitUsage;
        }
        DemoDevice device;
        std::string error;
        if (!startDevice(device, error)) {
            logLine(LogLevel::error, "demo: cannot start the simulated reader: " + error);
            return kExitUsage;
        }
        Simulator& simulator = *device.simulator;
        if (!copyExampleConfiguration(m_scratch.path(), device, error)) {
            logLine(LogLevel::error, "demo: " + error);
            return kExitUsage;
        }
        CommonOptions options = m_common;
        options.root = kutility::utf8Path(m_scratch.path());
        HostSession session(options);
        if (!session.load(error)) {
            logLine(LogLevel::error, "demo: " + error);
            return kExitUsage;
        }
        writeLine(stdout,
                  "A simulated card reader on " +
                      (device.udp ? "UDP " + device.readerPort + " (no pseudo-terminals here)"
                                  : simulator.devicePath()) +
                      ", read through the module with the example configuration.\n");
        writeLine(stdout, TZString::Format("  %-6s %-12s %-12s %-12s %s", "card", "kind", "sent",
                                           "read", "after its last byte"));

        std::int64_t lastByte = 0;
        simulator.onSent([&lastByte](const SentCard& sent) { lastByte = sent.tMicros; });
        const HostSession::Reader& reader = session.readers().front();
        int good = 0;
        std::vector<double> latencies;
        for (std::size_t i = 0; i < demoCards().size() && !stopRequested(); ++i) {
            const DemoCard& demo = demoCards()[i];
            std::string uid = "(not initialised)";
            double latencyMs = -1;
            if (selectSection(m_scratch.path(), demo.format) && reader.hardware->initialize()) {
                // The card is presented while the reader waits, as at a real reader.
                bool sent = false;
                std::thread presenter([&] {
                    std::this_thread::sleep_for(kPresentAfter);
                    sent = simulator.send(demo.format, demo.card);
                });
                std::vector<std::string> list;
                uid = reader.uid->readUID(list, nullptr);
                const std::int64_t readAt = nowMicros();
                presenter.join();
                if (!sent) {
                    uid = "(not sent: " + simulator.error() + ")";
                } else if (!uid.empty()) {
                    latencyMs = static_cast<double>(readAt - lastByte) / 1000.0;
                }
                reader.hardware->terminate();
            } else {
                logLine(LogLevel::error, "demo: " + session.explainFailure(reader));
            }
            const bool ok = uid == expectedUid(demo.card);
            good += ok ? 1 : 0;
            if (ok) {
                latencies.push_back(latencyMs);
            }
            writeLine(stdout,
                      TZString::Format(
                          "  %-6d %-12s %-12s %-12s %s  %s", static_cast<int>(i + 1),
                          formatName(demo.format), expectedUid(demo.card).c_str(),
                          uid.empty() ? "(none)" : uid.c_str(),
                          latencyMs < 0 ? "-" : TZString::Format("%.2f ms", latencyMs).c_str(),
                          ok ? "ok" : "WRONG"));
        }
        simulator.stop();
        session.close();

        const int total = static_cast<int>(demoCards().size());
        std::string summary = TZString::Format("\n%d of %d cards read correctly", good, total);
        if (!latencies.empty()) {
            std::sort(latencies.begin(), latencies.end());
            summary += TZString::Format(", median %.2f ms after the card's last byte",
                                        latencies[latencies.size() / 2]);
        }
        writeLine(stdout, summary + ".");
        return good == total ? kExitOk : kExitFailed;
    }

private:
    CommonOptions m_common;
    ScratchFolder m_scratch{"comid-demo-"};
};

}  // namespace

void addDemoCommand(CLI::App& app, const CommonOptions& common, int& exitCode) {
    CLI::App* demo = app.add_subcommand(
        "demo", "read one card of each kind from a simulated reader, through the module");
    demo->callback([&common, &exitCode] {
        installStopHandlers();
        Demo run(common);
        exitCode = run.run();
    });
}

}  // namespace comid
