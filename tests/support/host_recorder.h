// What a host sees of a module: the transports' traffic and the manager's device events, in
// order, the device events as notes such as "added hardware_COMID", "removed hardware_COMID" or
// "destroyed uninitialised" among lines such as "closed open".
#pragma once

#include <string>

#include "transport_recorder.h"

namespace testing_support {

class HostRecorder : public TransportRecorder {
public:
    HostRecorder();
    ~HostRecorder() override;
    HostRecorder(const HostRecorder&) = delete;
    HostRecorder& operator=(const HostRecorder&) = delete;

private:
    int m_listener;
};

// The module as built beside the test program.
std::string builtModulePath();
// True while the platform still holds the library in memory.
bool moduleResident(const std::string& path);

}  // namespace testing_support
