// comid ports: the serial ports present, with the port text to configure for each; -v adds
// what the system tells of the hardware behind each, and who may open it.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "host_session.h"
#include "json.h"
#include "output.h"
#include "port_advice.h"
#include "serial_ports.h"

namespace comid {

namespace {

std::string orNotKnown(const std::string& text) {
    return text.empty() ? "n/a" : text;
}

void printTable(const std::vector<SerialPortInfo>& found) {
    std::printf("%-48s %-16s %s\n", "PORT (for \"port=\")", "DEVICE", "DESCRIPTION");
    for (const SerialPortInfo& port : found) {
        // Whether a group or a udev rule is the fix depends on owner and mode: -v says which.
        std::printf("%-48s %-16s %s%s\n", port.portText.c_str(), port.device.c_str(),
                    port.description.c_str(),
                    port.denied ? " (no permission to open it: see comid ports -v)" : "");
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
        std::printf("%s\n", port.device.c_str());
        std::printf("    port=:   %s\n", port.portText.c_str());
        std::printf("    kind:    %s\n", port.description.c_str());
        std::printf("    desc:    %s\n", orNotKnown(desc).c_str());
        std::printf("    hwid:    %s\n", orNotKnown(hardware.hwid).c_str());
        std::printf("    driver:  %s\n", orNotKnown(hardware.driver).c_str());
        if (!hardware.serialNumber.empty()) {
            std::printf("    serial:  %s\n", hardware.serialNumber.c_str());
        }
        DeviceAccess access;
        if (deviceAccess(port.device, access)) {
            const std::string accessText =
                permissionsAllow(access)
                    ? describeAccess(access) + ": " + access.user + " may open it"
                    : permissionAdviceFor(access);
            std::printf("    access:  %s\n", accessText.c_str());
        }
    }
}

// One object a line, for scripts: every field always there, "" where the OS tells nothing.
void printJson(const std::vector<SerialPortInfo>& found) {
    for (const SerialPortInfo& port : found) {
        const PortHardware& hardware = port.hardware;
        const bool byId = port.portText != port.device && port.portText.rfind("/dev/", 0) == 0;
        std::printf(
            "{\"port\":%s,\"path\":%s,\"by_id\":%s,\"kind\":%s,\"driver\":%s,"
            "\"vid_pid\":%s,\"serial\":%s,\"product\":%s,\"manufacturer\":%s,"
            "\"location\":%s,\"denied\":%s}\n",
            jsonString(port.portText).c_str(), jsonString(port.device).c_str(),
            jsonString(byId ? port.portText : std::string()).c_str(),
            jsonString(port.description).c_str(), jsonString(hardware.driver).c_str(),
            jsonString(hardware.vidPid).c_str(), jsonString(hardware.serialNumber).c_str(),
            jsonString(hardware.description).c_str(), jsonString(hardware.manufacturer).c_str(),
            jsonString(hardware.location).c_str(), port.denied ? "true" : "false");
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
