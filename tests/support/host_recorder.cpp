#include "host_recorder.h"

#include "com_communicator.h"
#include "program_folder.h"

namespace testing_support {

namespace {

const char* eventName(CHardwareMgr::Event event) {
    switch (event) {
        case CHardwareMgr::Event::added:
            return "added";
        case CHardwareMgr::Event::removed:
            return "removed";
        case CHardwareMgr::Event::destroyed:
            return "destroyed";
    }
    return "?";
}

}  // namespace

HostRecorder::HostRecorder()
    : m_previous(kutility::setTransportObserver(this)),
      m_listener(CHardwareMgr::Instance()->addListener(
          [this](CHardwareMgr::Event event, IHardware& hardware) {
              std::string line = eventName(event);
              if (event == CHardwareMgr::Event::destroyed) {
                  // Only the framework's part is left: no virtual calls now.
                  line += hardware.isInitialized() ? " initialised" : " uninitialised";
              } else {
                  line += " " + hardware.getHardwareName();
              }
              m_events.push_back(line);
          })) {}

HostRecorder::~HostRecorder() {
    CHardwareMgr::Instance()->removeListener(m_listener);
    kutility::setTransportObserver(m_previous);
}

std::vector<std::string> HostRecorder::matching(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& event : m_events) {
        if (event.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(event);
        }
    }
    return found;
}

int HostRecorder::count(const std::string& prefix) const {
    return static_cast<int>(matching(prefix).size());
}

void HostRecorder::opened(const ICommunicator& comm, const std::string& port,
                          const std::string& param, int result) {
    const char* kind = dynamic_cast<const COMCommunicator*>(&comm) != nullptr ? "serial" : "udp";
    m_events.push_back(std::string("opened ") + kind + " [" + port + "] [" + param + "] -> " +
                       std::to_string(result));
}

void HostRecorder::closed(const ICommunicator&, bool wasOpen) {
    m_events.push_back(wasOpen ? "closed open" : "closed idle");
}

void HostRecorder::sent(const ICommunicator&, const char* bytes, std::size_t count) {
    m_events.push_back("sent " + std::string(bytes, count));
}

void HostRecorder::received(const ICommunicator&, const char* bytes, std::size_t count) {
    m_events.push_back("received " + std::string(bytes, count));
}

void HostRecorder::failed(const ICommunicator&, int error) {
    m_events.push_back("failed " + std::to_string(error));
}

void HostRecorder::dropped(const ICommunicator&, const char* why, std::size_t) {
    m_events.push_back(std::string("dropped ") + why);
}

std::string builtModulePath() {
    return kutility::programFolder() + "/" + CHardwareMgr::moduleFileName("hardware_COMID");
}

}  // namespace testing_support
