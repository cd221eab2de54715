// The serial ports present on this machine.
#pragma once

#include <string>
#include <vector>

namespace comid {

// What the system tells about the hardware behind a port; "" where it tells nothing.
struct PortHardware {
    std::string description;   // the product's name, e.g. "FT232R USB UART"
    std::string manufacturer;  // e.g. "FTDI"
    std::string hwid;          // e.g. "USB VID:PID=0403:6001 SER=A50285BI LOCATION=1-1.2:1.0"
    std::string vidPid;        // "0403:6001" for USB
    std::string serialNumber;
    std::string location;  // where it is plugged in, e.g. "1-1.2:1.0"
    std::string driver;    // the driver that serves it, e.g. "ftdi_sio", "serial8250", "FTDIBUS"
};

struct SerialPortInfo {
    std::string portText;     // what to write as "port" in the configuration
    std::string device;       // the OS's name for it
    std::string description;  // what kind of port it is, if known
    PortHardware hardware;
    bool denied = false;  // this process may not open it
};

std::vector<SerialPortInfo> listSerialPorts();

// Whether the OS has a device by this name (a path, or "\\.\COMn" on Windows).
bool serialDevicePresent(const std::string& device);

}  // namespace comid
