#include <windows.h>

#include "port_advice.h"
#include "serial_ports.h"
#include "suggest.h"

namespace comid {

bool deviceAccess(const std::string&, DeviceAccess&) {
    return false;  // a COM port has no owner, group and mode to show
}

std::string permissionAdvice(const std::string&) {
    return std::string();
}

std::string suggestedDevice(const std::string& portText, const std::string&) {
    std::vector<std::string> present;
    for (const SerialPortInfo& port : listSerialPorts()) {
        present.push_back(port.device);
    }
    const std::vector<std::string> nearest = textutil::nearestNames(portText, present);
    return nearest.empty() ? std::string() : nearest.front();
}

std::string openFailureAdvice(const std::string& portText, const std::string& device, int error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: {
            std::string present;
            for (const SerialPortInfo& port : listSerialPorts()) {
                present += (present.empty() ? "" : ", ") + port.device;
            }
            const std::string meant = suggestedDevice(portText, device);
            return (meant.empty() ? std::string() : "did you mean " + meant + "? ") +
                   (present.empty() ? "no serial port is present"
                                    : "the serial ports present: " + present);
        }
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            // Windows opens a COM port for one program at a time.
            return "another program holds the port; end that program first";
        default:
            return std::string();
    }
}

}  // namespace comid
