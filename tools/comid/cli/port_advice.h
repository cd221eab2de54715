// What to tell a user whose serial port would not open: the device they probably meant, who
// may open it and how they get the right to, or which program holds it. Shared by `read`'s
// failure explanation, `check` and `ports`.
#pragma once

#include <string>

namespace comid {

// Who may open a device, as the system tells it, and who asks.
struct DeviceAccess {
    std::string device;
    std::string owner;  // user and group names (numbers when the databases lack them)
    std::string group;
    unsigned mode = 0;            // permission bits, e.g. 0660
    char kind = 'c';              // as ls shows it: 'c' character device, '-' file, 'd' folder
    bool pseudoTerminal = false;  // one of /dev/pts: a terminal session's, no udev rule applies
    std::string user;             // who asks
    bool root = false;
    bool isOwner = false;
    bool inGroup = false;        // this process has the device's group
    bool listedInGroup = false;  // the group database lists the user (maybe since this login)
    std::string serialGroup;     // the system's group for serial ports (dialout), if it has one
};

// "crw-rw---- root:dialout"
std::string describeAccess(const DeviceAccess& access);

// Whether owner, group and mode let `access.user` open the device for reading and writing.
bool permissionsAllow(const DeviceAccess& access);

// Why `access.user` may not open the device and the fix that applies: already allowed (then
// something else refuses), log in again, join the group, or a udev rule when only the owner
// may (a root:root 0600 device: joining a group would not help). Empty for root.
std::string permissionAdviceFor(const DeviceAccess& access);

// What the system says about `device` and this process; false when `device` does not exist.
bool deviceAccess(const std::string& device, DeviceAccess& access);

// permissionAdviceFor this process and `device`; empty when the device does not exist or the
// platform has no such permissions.
std::string permissionAdvice(const std::string& device);

// For a port text that names no existing device: the device meant, e.g. "/dev/ttyS0" for
// "ttyS0", or the nearest name in the folder it names. Empty when nothing is near.
std::string suggestedDevice(const std::string& portText, const std::string& device);

// A sentence on an open of `device` (named by `portText`) that the OS refused with `error`
// (errno, or a Windows error code): the "did you mean", the permissions and their fix, the
// program that holds the port. Empty when there is nothing to add to the OS's reason.
std::string openFailureAdvice(const std::string& portText, const std::string& device, int error);

}  // namespace comid
