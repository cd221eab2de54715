// clang-format off
#include <windows.h>
#include <setupapi.h>  // after windows.h, which it needs
// clang-format on

#include <algorithm>
#include <map>
#include <vector>

#include "serial_ports.h"
#include "wide_text.h"

namespace comid {

namespace {

// The device setup class "Ports (COM & LPT)"; spelled out so no GUID library is needed.
const GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// In UTF-8: a port's description is in the system's language ("通信端口 (COM1)").
std::string property(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD which) {
    wchar_t value[512] = L"";
    DWORD type = 0;
    if (::SetupDiGetDeviceRegistryPropertyW(set, &info, which, &type,
                                            reinterpret_cast<BYTE*>(value),
                                            sizeof value - sizeof value[0], nullptr) == FALSE) {
        return std::string();
    }
    return kutility::utf8Text(value);  // a REG_MULTI_SZ's first string ends at the first zero
}

std::string portName(HDEVINFO set, SP_DEVINFO_DATA& info) {
    const HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) {
        return std::string();
    }
    char name[64] = "";
    DWORD size = sizeof name - 1;
    DWORD type = 0;
    const LONG result =
        ::RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    ::RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ ? std::string(name) : std::string();
}

// Four hex digits after `tag` ("VID_", "PID_") in a hardware or instance id.
std::string idAfter(const std::string& id, const char* tag) {
    const std::size_t at = id.find(tag);
    if (at == std::string::npos || at + 8 > id.size()) {
        return std::string();
    }
    std::string digits = id.substr(at + 4, 4);
    std::transform(digits.begin(), digits.end(), digits.begin(), [](char c) {
        return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return digits;
}

// The serial number in an instance id: USB\VID_0403&PID_6001\A50285BI (a generated one holds
// '&'), or FTDI's FTDIBUS\VID_0403+PID_6001+A50285BIA\0000 (the driver adds the "A").
std::string serialIn(const std::string& instance) {
    if (instance.compare(0, 4, "USB\\") == 0) {
        const std::string last = instance.substr(instance.rfind('\\') + 1);
        return last.find('&') == std::string::npos ? last : std::string();
    }
    if (instance.compare(0, 8, "FTDIBUS\\") == 0) {
        const std::size_t plus = instance.rfind('+');
        const std::size_t slash = instance.find('\\', plus == std::string::npos ? 0 : plus);
        if (plus != std::string::npos && slash != std::string::npos && slash > plus + 1) {
            std::string serial = instance.substr(plus + 1, slash - plus - 1);
            if (serial.size() > 1 && serial.back() == 'A') {
                serial.pop_back();
            }
            return serial;
        }
    }
    return std::string();
}

// What SetupAPI knows of each port present, by its name (COM3).
std::map<std::string, PortHardware> hardwareByPort() {
    std::map<std::string, PortHardware> found;
    const HDEVINFO set = ::SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return found;
    }
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info) != FALSE; ++i) {
        const std::string name = portName(set, info);
        if (name.empty()) {
            continue;
        }
        PortHardware hardware;
        hardware.description = property(set, info, SPDRP_FRIENDLYNAME);
        hardware.manufacturer = property(set, info, SPDRP_MFG);
        hardware.location = property(set, info, SPDRP_LOCATION_INFORMATION);
        hardware.driver = property(set, info, SPDRP_SERVICE);
        const std::string hardwareId = property(set, info, SPDRP_HARDWAREID);
        char instance[256] = "";
        ::SetupDiGetDeviceInstanceIdA(set, &info, instance, sizeof instance, nullptr);
        const std::string vid = idAfter(hardwareId, "VID_");
        const std::string pid = idAfter(hardwareId, "PID_");
        if (!vid.empty() && !pid.empty()) {
            hardware.vidPid = vid + ":" + pid;
            hardware.serialNumber = serialIn(instance);
            hardware.hwid = "USB VID:PID=" + hardware.vidPid +
                            (hardware.serialNumber.empty() ? "" : " SER=" + hardware.serialNumber) +
                            (hardware.location.empty() ? "" : " LOCATION=" + hardware.location);
        } else {
            hardware.hwid = hardwareId;
        }
        found[name] = hardware;
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return found;
}

}  // namespace

std::vector<SerialPortInfo> listSerialPorts() {
    std::vector<SerialPortInfo> ports;
    const std::map<std::string, PortHardware> hardware = hardwareByPort();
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
        const auto known = hardware.find(name);
        ports.push_back({name.substr(3), name, target,
                         known != hardware.end() ? known->second : PortHardware()});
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
