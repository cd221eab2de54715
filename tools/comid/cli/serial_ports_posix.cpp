#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>

#include "folder_entries.h"
#include "serial_ports.h"
#include "sysfs_tty.h"

namespace comid {

namespace {

// Stable names of USB adapters, by the device they point at: "ttyUSB0" -> "usb-FTDI_...".
std::map<std::string, std::string> stableNames() {
    std::map<std::string, std::string> names;
    const std::string folder = "/dev/serial/by-id";
    for (const std::string& name : folderEntries(folder)) {
        char target[PATH_MAX];
        const std::string path = folder + '/' += name;
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0) {
            const std::string device(target, static_cast<std::size_t>(n));
            names[device.substr(device.rfind('/') + 1)] = name;
        }
    }
    return names;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The kernel lists every possible built-in UART; only those with hardware behind them count.
bool builtInUartPresent(const std::string& device, bool& denied) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        denied = errno == EACCES;
        return denied;  // there may be a port behind it, which only its owner can probe
    }
    serial_struct info{};
    const bool present = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    ::close(fd);
    return present;
}

}  // namespace

std::vector<SerialPortInfo> listSerialPorts() {
    std::vector<SerialPortInfo> ports;
    const std::map<std::string, std::string> stable = stableNames();
    const std::string classTty = "/sys/class/tty";
    for (const std::string& name : folderEntries(classTty)) {
        const std::string device = "/dev/" + name;
        if (startsWith(name, "ttyS")) {
            bool denied = false;
            if (builtInUartPresent(device, denied)) {
                const std::string number = std::to_string(std::stoi(name.substr(4)) + 1);
                ports.push_back({number, device, "built-in serial port COM" + number,
                                 sysfsTtyHardware(classTty, name), denied});
            }
        } else if (startsWith(name, "ttyUSB") || startsWith(name, "ttyACM") ||
                   startsWith(name, "ttyAMA") || startsWith(name, "rfcomm")) {
            const auto found = stable.find(name);
            if (found != stable.end()) {
                // The by-id path survives re-plugging, where ttyUSBn may change.
                ports.push_back(
                    {"/dev/serial/by-id/" + found->second, device,
                     startsWith(name, "ttyACM") ? "USB modem-class adapter" : "USB serial adapter",
                     sysfsTtyHardware(classTty, name)});
            } else {
                ports.push_back(
                    {device, device, "serial adapter", sysfsTtyHardware(classTty, name)});
            }
        }
    }
    return ports;
}

bool serialDevicePresent(const std::string& device) {
    return ::access(device.c_str(), F_OK) == 0;
}

}  // namespace comid
