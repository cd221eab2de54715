// Telling a service manager how comid is doing: systemd's notification socket ($NOTIFY_SOCKET),
// for units of Type=notify. Without one (a terminal, a script, Windows) nothing is sent.
#pragma once

#include <string>

namespace comid {

// Sends `state`, newline-separated assignments such as "READY=1\nSTATUS=reading cards".
void notifyServiceManager(const std::string& state);

}  // namespace comid
