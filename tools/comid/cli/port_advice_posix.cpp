#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <vector>

#include "folder_entries.h"
#include "port_advice.h"
#include "suggest.h"

namespace comid {

namespace {

std::string userName(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

bool processHasGroup(gid_t gid) {
    if (::getegid() == gid) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    const int got = count > 0 ? ::getgroups(count, groups.data()) : 0;
    return std::find(groups.begin(), groups.begin() + std::max(got, 0), gid) !=
           groups.begin() + std::max(got, 0);
}

// Whether the group database lists `user` in `gid`: true too for a group joined since this
// login began, which the process does not have yet.
bool databaseListsUser(const std::string& user, gid_t primary, gid_t gid) {
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(user.c_str(), primary, groups.data(), &count) == -1) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user.c_str(), primary, groups.data(), &count) == -1) {
            return false;
        }
    }
    groups.resize(static_cast<std::size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

char kindOf(mode_t mode) {
    if (S_ISCHR(mode)) {
        return 'c';
    }
    if (S_ISDIR(mode)) {
        return 'd';
    }
    if (S_ISBLK(mode)) {
        return 'b';
    }
    if (S_ISFIFO(mode)) {
        return 'p';
    }
    if (S_ISSOCK(mode)) {
        return 's';
    }
    return S_ISLNK(mode) ? 'l' : '-';
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The programs that hold `device` open, as far as this process may see them (its own user's,
// or all for root): "minicom (pid 1234)".
std::vector<std::string> holders(const std::string& device) {
    const std::string target = canonical(device);
    std::vector<std::string> found;
    const std::string self = std::to_string(::getpid());
    for (const std::string& pid : folderEntries("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
            continue;
        }
        const std::string fds = "/proc/" + pid + "/fd";
        for (const std::string& fd : folderEntries(fds)) {
            char link[PATH_MAX];
            const std::string path = fds + '/' += fd;
            const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
            if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == target) {
                std::string name;
                std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
                found.push_back((name.empty() ? std::string("a program") : name) + " (pid " + pid +
                                ")");
                break;
            }
        }
    }
    return found;
}

// Whether a device name is one a serial port goes by: tty, letters, a number (ttyS0, ttyUSB0,
// ttyACM0, ttyAMA0; not tty19, a virtual console), rfcommN, or anything in /dev/serial's
// stable names.
bool serialPortName(const std::string& folder, const std::string& name) {
    if (folder.compare(0, 12, "/dev/serial/") == 0) {
        return true;
    }
    static const std::regex kSerial(R"(^(tty[A-Za-z]+[0-9]+|rfcomm[0-9]+)$)");
    return std::regex_match(name, kSerial);
}

}  // namespace

bool deviceAccess(const std::string& device, DeviceAccess& access) {
    struct stat info {};
    if (::stat(device.c_str(), &info) != 0) {
        return false;
    }
    const uid_t uid = ::geteuid();
    access.device = device;
    access.owner = userName(info.st_uid);
    access.group = groupName(info.st_gid);
    access.mode = static_cast<unsigned>(info.st_mode) & 0777U;
    access.kind = kindOf(info.st_mode);
    access.pseudoTerminal = canonical(device).compare(0, 9, "/dev/pts/") == 0;
    access.user = userName(uid);
    access.root = uid == 0;
    access.isOwner = uid == info.st_uid;
    access.inGroup = processHasGroup(info.st_gid);
    access.listedInGroup = databaseListsUser(access.user, ::getegid(), info.st_gid);
    access.serialGroup = ::getgrnam("dialout") != nullptr ? "dialout"
                         : ::getgrnam("uucp") != nullptr  ? "uucp"
                                                          : "";
    return true;
}

std::string permissionAdvice(const std::string& device) {
    DeviceAccess access;
    return deviceAccess(device, access) ? permissionAdviceFor(access) : std::string();
}

std::string suggestedDevice(const std::string& portText, const std::string& device) {
    // "ttyS0", "ttyUSB0": a device's name without its folder.
    if (portText.find('/') == std::string::npos && exists("/dev/" + portText)) {
        return "/dev/" + portText;
    }
    const std::size_t slash = device.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : device.substr(0, slash);
    const std::string name = slash == std::string::npos ? device : device.substr(slash + 1);
    std::vector<std::string> candidates;
    for (const std::string& entry : folderEntries(folder)) {
        struct stat info {};
        const std::string path = (folder == "/" ? "" : folder) + "/" + entry;
        if (serialPortName(folder, entry) && ::stat(path.c_str(), &info) == 0 &&
            !S_ISDIR(info.st_mode)) {
            candidates.push_back(entry);
        }
    }
    const std::vector<std::string> nearest = textutil::nearestNames(name, candidates, 1);
    if (nearest.empty()) {
        return std::string();
    }
    return slash == std::string::npos ? nearest.front()
                                      : (folder == "/" ? "" : folder) + "/" + nearest.front();
}

std::string openFailureAdvice(const std::string& portText, const std::string& device, int error) {
    switch (error) {
        case ENOENT: {
            const std::string meant = suggestedDevice(portText, device);
            if (!meant.empty()) {
                return "did you mean " + meant + "? (comid ports lists the serial ports present)";
            }
            if (device.compare(0, 18, "/dev/serial/by-id/") == 0 && !exists("/dev/serial/by-id")) {
                return "no USB serial adapter is plugged in (/dev/serial/by-id does not exist)";
            }
            return "comid ports lists the serial ports present";
        }
        case EACCES:
        case EPERM:
            return permissionAdvice(device);
        case EBUSY: {
            const std::vector<std::string> found = holders(device);
            std::string names;
            for (const std::string& holder : found) {
                names += (names.empty() ? "" : ", ") + holder;
            }
            return found.empty() ? "another program holds it (fuser -v " + device +
                                       " names it); end that program first"
                                 : "it is held by " + names + "; end that program first";
        }
        // A file or a folder in place of the port: the reason says so already.
        case ENXIO:
        case ENODEV:
            return "the device file is there but no hardware answers behind it";
        default:
            return std::string();
    }
}

}  // namespace comid
