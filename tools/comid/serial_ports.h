// The serial ports present on this machine.
#pragma once

#include <string>
#include <vector>

namespace comid {

struct SerialPortInfo {
    std::string portText;     // what to write as "port" in the configuration
    std::string device;       // the OS's name for it
    std::string description;  // what kind of port it is, if known
};

std::vector<SerialPortInfo> listSerialPorts();

// Whether the OS has a device by this name (a path, or "\\.\COMn" on Windows).
bool serialDevicePresent(const std::string& device);

}  // namespace comid
