#include <climits>
#include <cstdlib>
#include <fstream>

#include "sysfs_tty.h"
#include "textutil.h"

namespace comid {

namespace {

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The first line of a sysfs attribute, without blanks at its ends; "" when it is absent.
std::string attribute(const std::string& folder, const char* name) {
    std::ifstream in(folder + "/" + name);
    std::string line;
    std::getline(in, line);
    return textutil::trimmed(line, textutil::kWhitespace);
}

std::string subsystemOf(const std::string& folder) {
    const std::string link = canonical(folder + "/subsystem");
    return link.empty() ? std::string() : baseName(link);
}

void describeUsb(const std::string& node, PortHardware& hardware) {
    // A tty hangs below a USB interface (which has bInterfaceNumber); the device is its parent.
    const bool isInterface = !attribute(node, "bInterfaceNumber").empty();
    const std::string device = isInterface ? parentOf(node) : node;
    const std::string vid = attribute(device, "idVendor");
    const std::string pid = attribute(device, "idProduct");
    hardware.manufacturer = attribute(device, "manufacturer");
    hardware.description = attribute(device, "product");
    const std::string interfaceName = isInterface ? attribute(node, "interface") : std::string();
    if (!interfaceName.empty() && interfaceName != hardware.description) {
        hardware.description += (hardware.description.empty() ? "" : " - ") + interfaceName;
    }
    hardware.serialNumber = attribute(device, "serial");
    hardware.location = baseName(isInterface ? node : device);
    hardware.vidPid = textutil::lowerAscii(vid) + ":" + textutil::lowerAscii(pid);
    hardware.hwid = "USB VID:PID=" + hardware.vidPid;
    if (!hardware.serialNumber.empty()) {
        hardware.hwid += " SER=" + hardware.serialNumber;
    }
    hardware.hwid += " LOCATION=" + hardware.location;
}

// The driver serving the hardware of a tty's device: the serial core's own layers (serial-base:
// "port", "ctrl") sit between a UART and its driver, so the first driver outside them.
std::string driverOf(std::string node) {
    for (int depth = 0; !node.empty() && depth < 4; ++depth, node = parentOf(node)) {
        const std::string driver = canonical(node + "/driver");
        if (!driver.empty() && subsystemOf(node) != "serial-base") {
            return baseName(driver);
        }
    }
    return std::string();
}

}  // namespace

PortHardware sysfsTtyHardware(const std::string& classTty, const std::string& name) {
    PortHardware hardware;
    hardware.driver = driverOf(canonical(classTty + "/" + name + "/device"));
    // From the tty's device upwards, the first bus that says what the hardware is; the layers
    // in between (usb-serial, serial-base, tty) tell nothing of their own.
    std::string node = canonical(classTty + "/" + name + "/device");
    for (int depth = 0; !node.empty() && depth < 8; ++depth, node = parentOf(node)) {
        const std::string subsystem = subsystemOf(node);
        if (subsystem == "usb") {
            describeUsb(node, hardware);
            break;
        }
        if (subsystem == "pnp") {
            hardware.hwid = attribute(node, "id");
            break;
        }
        if (subsystem == "pci") {
            const auto hex = [](const std::string& text) {
                return textutil::lowerAscii(text.compare(0, 2, "0x") == 0 ? text.substr(2) : text);
            };
            hardware.vidPid = hex(attribute(node, "vendor")) + ":" + hex(attribute(node, "device"));
            hardware.hwid = "PCI VID:PID=" + hardware.vidPid + " LOCATION=" + baseName(node);
            break;
        }
    }
    return hardware;
}

}  // namespace comid
