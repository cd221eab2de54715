// comid ports: the serial ports present, with the port text to configure for each; -v adds
// what the system tells of the hardware behind each, and who may open it. Written as comid
// writes every text: the system names a port in its own language.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "host_session.h"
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

}  // namespace

void addPortsCommand(CLI::App& app, const CommonOptions&, int& exitCode) {
    auto verbose = std::make_shared<bool>(false);
    CLI::App* ports = app.add_subcommand("ports", "list the serial ports present");
    ports->add_flag("-v,--verbose", *verbose,
                    "for each port also the hardware behind it (description, USB VID:PID, "
                    "serial number) and who may open it");
    ports->callback([&exitCode, verbose] {
        const std::vector<SerialPortInfo> found = listSerialPorts();
        if (found.empty()) {
            writeLine(stdout, "no serial ports found");
        } else if (*verbose) {
            printVerbose(found);
        } else {
            printTable(found);
        }
        std::fflush(stdout);
        exitCode = kExitOk;
    });
}

}  // namespace comid
