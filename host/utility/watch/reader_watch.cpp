#include "reader_watch.h"

#include "com_communicator.h"

namespace kutility {

ReaderWatch::ReaderWatch()
    : m_previous(setTransportObserver(this)), m_previousSettings(setSettingsObserver(this)) {}

ReaderWatch::~ReaderWatch() {
    setSettingsObserver(m_previousSettings);
    setTransportObserver(m_previous);
}

void ReaderWatch::opened(const ICommunicator& comm, const std::string& port,
                         const std::string& param, int result) {
    m_hasOpened = true;
    m_lastOpen = {dynamic_cast<const COMCommunicator*>(&comm) != nullptr, port, param, result};
    if (m_previous != nullptr) {
        m_previous->opened(comm, port, param, result);
    }
}

void ReaderWatch::closed(const ICommunicator& comm, bool wasOpen) {
    if (m_previous != nullptr) {
        m_previous->closed(comm, wasOpen);
    }
}

void ReaderWatch::sent(const ICommunicator& comm, const char* bytes, std::size_t count) {
    if (m_previous != nullptr) {
        m_previous->sent(comm, bytes, count);
    }
}

void ReaderWatch::received(const ICommunicator& comm, const char* bytes, std::size_t count) {
    if (m_previous != nullptr) {
        m_previous->received(comm, bytes, count);
    }
}

void ReaderWatch::failed(const ICommunicator& comm, int error) {
    // A write that could not go out in time is stuck, not gone: the next one may pass.
    if (!isStuckWrite(error)) {
        m_failure = error != 0 ? error : -1;
    }
    if (m_previous != nullptr) {
        m_previous->failed(comm, error);
    }
}

void ReaderWatch::dropped(const ICommunicator& comm, const char* why, std::size_t count) {
    if (m_previous != nullptr) {
        m_previous->dropped(comm, why, count);
    }
}

void ReaderWatch::droppedFrom(const ICommunicator& comm, const char* why, std::size_t count,
                              const std::string& senderAddress, unsigned senderPort) {
    if (m_previous != nullptr) {
        m_previous->droppedFrom(comm, why, count, senderAddress, senderPort);
    }
}

void ReaderWatch::noCard(const ICommunicator& comm, const std::string& why, std::size_t count) {
    ++m_messagesWithoutCard;
    if (m_previous != nullptr) {
        m_previous->noCard(comm, why, count);
    }
}

void ReaderWatch::settingsRead(const SettingsReport& report) {
    m_reports[report.device] = report;
    if (m_previousSettings != nullptr) {
        m_previousSettings->settingsRead(report);
    }
}

int ReaderWatch::takeFailure() {
    const int failure = m_failure;
    m_failure = 0;
    return failure;
}

const SettingsReport* ReaderWatch::report(const std::string& device) const {
    const auto found = m_reports.find(device);
    return found != m_reports.end() ? &found->second : nullptr;
}

std::string ReaderWatch::initialisationFailure(const std::string& device,
                                               const std::string& advice) const {
    const SettingsReport* last = report(device);
    if (last == nullptr || last->failure.empty()) {
        return "initialisation failed (the module gave no reason)";
    }
    return last->failure + (advice.empty() ? std::string() : "; " + advice) + "; " + last->origin;
}

}  // namespace kutility
