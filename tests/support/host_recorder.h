// What a host sees of a module: the manager's device events and the transports' traffic,
// recorded in order as short lines such as "added hardware_COMID", "closed open" or
// "opened udp [127.0.0.1:9750] [] -> 0".
#pragma once

#include <string>
#include <vector>

#include "communicator.h"
#include "hardware_mgr.h"

namespace testing_support {

class HostRecorder : public kutility::TransportObserver {
public:
    HostRecorder();
    ~HostRecorder() override;
    HostRecorder(const HostRecorder&) = delete;
    HostRecorder& operator=(const HostRecorder&) = delete;

    const std::vector<std::string>& events() const { return m_events; }
    // The events that start with `prefix`.
    std::vector<std::string> matching(const std::string& prefix) const;
    int count(const std::string& prefix) const;
    void clear() { m_events.clear(); }
    // Adds an event of the test's own, e.g. an operator message, to see where it falls.
    void note(const std::string& event) { m_events.push_back(event); }

    void opened(const ICommunicator& comm, const std::string& port, const std::string& param,
                int result) override;
    void closed(const ICommunicator& comm, bool wasOpen) override;
    void sent(const ICommunicator& comm, const char* bytes, std::size_t count) override;
    void received(const ICommunicator& comm, const char* bytes, std::size_t count) override;
    void failed(const ICommunicator& comm, int error) override;
    void dropped(const ICommunicator& comm, const char* why, std::size_t count) override;

private:
    std::vector<std::string> m_events;
    kutility::TransportObserver* m_previous;
    int m_listener;
};

// The module as built beside the test program.
std::string builtModulePath();
// True while the platform still holds the library in memory.
bool moduleResident(const std::string& path);

}  // namespace testing_support
