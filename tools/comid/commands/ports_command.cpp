// comid ports: the serial ports present, with the port text to configure for each; -v adds
// what the system tells of the hardware behind each, and who may open it. Written as comid
// writes every text: the system names a port in its own language.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "host_session.h"
#include "json.h"
#include "output.h"
#include "port_advice.h"
#include "serial_ports.h"
#include "tzstring.h"

namespace comid {

namespace {

std::string orNotKnown(const std::string& text) {
    return text.empty() ? "n/a" : text;
}

void printTable(const std::vector<SerialPortInfo>& found) {
    writeLine(stdout,
              TZString::Format("%-48s %-16s %s", "PORT (for \"port=\")", "DEVICE", "DESCRIPTION"));
    for (const SerialPortInfo& port : found) {
        // Whether a group or a udev rule is the fix depends on owner and mode: -v says which.
        writeLine(
            stdout,
            TZString::Format("%-48s %-16s %s%s", port.portText.c_str(), port.device.c_str(),
                             port.description.c_str(),
                             port.denied ? " (no permission to open it: see comid ports -v)" : ""));
    }
}

void printVerbose(const std::vector<SerialPortInfo>& found) {
    for (const SerialPortInfo& port : found) {
        const PortHardware& hardware = port.hardware;
        std::string desc = hardware.description;
        if (!hardware.manufacturer.empty() &&
            desc.find(hardware.manufacturer) == std::string::npos) {
            desc += (desc.empty() ? "" : " ") + ("(" + hardware.manufacturer + ")");
        }
        writeLine(stdout, port.device);
        writeLine(stdout, "    port=:   " + port.portText);
        writeLine(stdout, "    kind:    " + port.description);
        writeLine(stdout, "    desc:    " + orNotKnown(desc));
        writeLine(stdout, "    hwid:    " + orNotKnown(hardware.hwid));
        writeLine(stdout, "    driver:  " + orNotKnown(hardware.driver));
        if (!hardware.serialNumber.empty()) {
            writeLine(stdout, "    serial:  " + hardware.serialNumber);
        }
        DeviceAccess access;
        if (deviceAccess(port.device, access)) {
            const std::string accessText =
                permissionsAllow(access)
                    ? describeAccess(access) + ": " + access.user + " may open it"
                    : permissionAdviceFor(access);
            writeLine(stdout, "    access:  " + accessText);
        }
    }
}

// One object a line, for scripts: every field always there, "" where the OS tells nothing.
void printJson(const std::vector<SerialPortInfo>& found) {
    for (const SerialPortInfo& port : found) {
        const PortHardware& hardware = port.hardware;
        const bool byId = port.portText != port.device && port.portText.rfind("/dev/", 0) == 0;
        writeLine(stdout, "{\"port\":" + jsonString(port.portText) +
                              ",\"path\":" + jsonString(port.device) +
                              ",\"by_id\":" + jsonString(byId ? port.portText : std::string()) +
                              ",\"kind\":" + jsonString(port.description) +
                              ",\"driver\":" + jsonString(hardware.driver) +
                              ",\"vid_pid\":" + jsonString(hardware.vidPid) +
                              ",\"serial\":" + jsonString(hardware.serialNumber) +
                              ",\"product\":" + jsonString(hardware.description) +
                              ",\"manufacturer\":" + jsonString(hardware.manufacturer) +
                              ",\"location\":" + jsonString(hardware.location) +
                              ",\"denied\":" + (port.denied ? "true" : "false") + "}");
    }
}

}  // namespace

void addPortsCommand(CLI::App& app, const CommonOptions&, int& exitCode) {
    struct Flags {
        bool verbose = false;
        bool json = false;
    };
    auto flags = std::make_shared<Flags>();
    CLI::App* ports = app.add_subcommand("ports", "list the serial ports present");
    ports->add_flag("-v,--verbose", flags->verbose,
                    "for each port also the hardware behind it (description, USB VID:PID, "
                    "serial number) and who may open it");
    ports->add_flag("--json", flags->json,
                    "one JSON object a port: port, path, by_id, kind, driver, vid_pid, serial, "
                    "product, manufacturer, location, denied");
    ports->callback([&exitCode, flags] {
        const std::vector<SerialPortInfo> found = listSerialPorts();
        if (flags->json) {
            printJson(found);
        } else if (found.empty()) {
            writeLine(stdout, "no serial ports found");
        } else if (flags->verbose) {
            printVerbose(found);
        } else {
            printTable(found);
        }
        std::fflush(stdout);
        exitCode = kExitOk;
    });
}

}  // namespace comid
