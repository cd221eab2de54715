#include "port_advice.h"

namespace comid {

namespace {

bool allows(unsigned bits) {
    return (bits & 06U) == 06U;  // read and write
}

}  // namespace

std::string describeAccess(const DeviceAccess& access) {
    std::string bits(1, access.kind);
    const char* letters = "rwx";
    for (int shift = 8; shift >= 0; --shift) {
        bits += (access.mode >> static_cast<unsigned>(shift) & 1U) != 0 ? letters[(8 - shift) % 3]
                                                                        : '-';
    }
    return bits + " " + access.owner + ":" + access.group;
}

bool permissionsAllow(const DeviceAccess& access) {
    return access.root || allows(access.mode) || (access.isOwner && allows(access.mode >> 6U)) ||
           (access.inGroup && allows(access.mode >> 3U));
}

std::string permissionAdviceFor(const DeviceAccess& access) {
    if (access.root) {
        return std::string();
    }
    const std::string what = access.device + " is " + describeAccess(access);
    const bool groupMay = allows(access.mode >> 3U);
    if (permissionsAllow(access)) {
        return what + ", which lets " + access.user +
               " open it: something else refuses (a security module such as AppArmor or "
               "SELinux, or an access list)";
    }
    // Joining the group helps only when the group may open it and is one to join: the root
    // group gives far more than a serial port. That holds for a pseudo-terminal made for a
    // group (a virtual port) too.
    if (groupMay && access.group != "root" && access.group != "0") {
        if (access.listedInGroup) {
            return what + ": " + access.user + " is in the group " + access.group +
                   " since this login began; log in again (or run: newgrp " + access.group + ")";
        }
        return what + ": join its group with: sudo usermod -aG " + access.group + " " +
               access.user + ", then log in again";
    }
    if (access.pseudoTerminal) {
        return what + ": a terminal of " + access.owner + "'s; run comid as " + access.owner;
    }
    const std::string name = access.device.substr(access.device.rfind('/') + 1);
    const std::string group = access.serialGroup.empty() ? "a group of yours" : access.serialGroup;
    return what + ": only " + access.owner +
           " may open it; give it a group with a udev rule, e.g. a line in "
           "/etc/udev/rules.d/60-serial-reader.rules: KERNEL==\"" +
           name + "\", GROUP=\"" + group +
           "\", MODE=\"0660\", then: sudo udevadm control --reload && sudo udevadm trigger" +
           (access.serialGroup.empty() || access.inGroup
                ? std::string()
                : "; and join the group: sudo usermod -aG " + access.serialGroup + " " +
                      access.user);
}

}  // namespace comid
