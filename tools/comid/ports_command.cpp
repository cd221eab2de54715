// comid ports: the serial ports present, with the port text to configure for each.
#include <cstdio>

#include "commands.h"
#include "host_session.h"
#include "serial_ports.h"

namespace comid {

void addPortsCommand(CLI::App& app, const CommonOptions&, int& exitCode) {
    CLI::App* ports = app.add_subcommand("ports", "list the serial ports present");
    ports->callback([&exitCode] {
        const std::vector<SerialPortInfo> found = listSerialPorts();
        if (found.empty()) {
            printLine(stdout, "no serial ports found");
        } else {
            std::printf("%-48s %-16s %s\n", "PORT (for \"port=\")", "DEVICE", "DESCRIPTION");
            for (const SerialPortInfo& port : found) {
                std::printf("%-48s %-16s %s\n", port.portText.c_str(), port.device.c_str(),
                            port.description.c_str());
            }
            std::fflush(stdout);
        }
        exitCode = kExitOk;
    });
}

}  // namespace comid
