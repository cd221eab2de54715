#include <windows.h>

#include <algorithm>
#include <vector>

#include "serial_ports.h"

namespace comid {

std::vector<SerialPortInfo> listSerialPorts() {
    std::vector<SerialPortInfo> ports;
    std::vector<char> names(65536);
    const DWORD length = ::QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()));
    for (DWORD at = 0; at < length && names[at] != '\0';) {
        const std::string name(&names[at]);
        at += static_cast<DWORD>(name.size()) + 1;
        if (name.size() < 4 || name.compare(0, 3, "COM") != 0 ||
            name.find_first_not_of("0123456789", 3) != std::string::npos) {
            continue;
        }
        char target[512] = "";
        ::QueryDosDeviceA(name.c_str(), target, sizeof target);
        ports.push_back({name.substr(3), name, target});
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return std::stoi(a.portText) < std::stoi(b.portText);
    });
    return ports;
}

bool serialDevicePresent(const std::string& device) {
    const std::size_t name = device.find_last_of('\\');
    const std::string dosName = name == std::string::npos ? device : device.substr(name + 1);
    char target[512];
    return ::QueryDosDeviceA(dosName.c_str(), target, sizeof target) != 0;
}

}  // namespace comid
