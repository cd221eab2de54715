#include "reader_watch.h"

#include <utility>

#include "com_communicator.h"

namespace kutility {

namespace {

// A reason's words with their numbers (decimal, and the upper-case hex of byte values) left
// out: the same failure of other frames.
std::string reasonKey(const std::string& why) {
    std::string key;
    bool inNumber = false;
    for (const char c : why) {
        const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (!digit) {
            key += c;
        } else if (!inNumber) {
            key += '#';
        }
        inNumber = digit;
    }
    return key;
}

void tallyDrop(NoCardTally& tally, const char* why, std::size_t count) {
    tally.droppedBytes += count;
    NoCardTally::Reason& reason = tally.reasons[reasonKey(why)];
    reason.example = why;
    reason.bytes += count;
}

}  // namespace

const NoCardTally::Reason* NoCardTally::commonest() const {
    const Reason* most = nullptr;
    for (const auto& entry : reasons) {
        if (most == nullptr || entry.second.bytes > most->bytes) {
            most = &entry.second;
        }
    }
    return most;
}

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
    tallyDrop(m_tally, why, count);
    if (m_previous != nullptr) {
        m_previous->dropped(comm, why, count);
    }
}

void ReaderWatch::droppedFrom(const ICommunicator& comm, const char* why, std::size_t count,
                              const std::string& senderAddress, unsigned senderPort) {
    tallyDrop(m_tally, why, count);
    if (m_previous != nullptr) {
        m_previous->droppedFrom(comm, why, count, senderAddress, senderPort);
    }
}

void ReaderWatch::noCard(const ICommunicator& comm, const std::string& why, const char* bytes,
                         std::size_t count) {
    ++m_tally.messages;
    m_tally.messageBytes += count;
    NoCardTally::Reason& reason = m_tally.reasons[reasonKey(why)];
    reason.example = why;
    ++reason.messages;
    reason.bytes += count;
    m_lastNoCard = {why, std::string(bytes != nullptr ? bytes : "", bytes != nullptr ? count : 0)};
    if (m_previous != nullptr) {
        m_previous->noCard(comm, why, bytes, count);
    }
}

void ReaderWatch::droppedBytes(const ICommunicator& comm, const char* why, const char* bytes,
                               std::size_t count) {
    tallyDrop(m_tally, why, count);
    m_lastNoCard = {why, std::string(bytes != nullptr ? bytes : "", bytes != nullptr ? count : 0)};
    if (m_previous != nullptr) {
        m_previous->droppedBytes(comm, why, bytes, count);
    }
}

ReaderWatch::LastNoCard ReaderWatch::takeLastNoCard() {
    return std::exchange(m_lastNoCard, LastNoCard());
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
