// What a host sees of its card reader through the observers of the transports and the
// settings: the last open, a device that went away, the messages that gave no card, each
// device's last settings report, and the words for a failed initialisation. comid and the C
// interface both watch their reader with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "communicator.h"
#include "settings_report.h"

namespace kutility {

// The error a serial write reports when it could not go out in time (ETIMEDOUT,
// ERROR_TIMEOUT): the port is stuck, not gone.
bool isStuckWrite(int error);

// What gave no card since a watch began: the messages a reader decoded into none, and the
// bytes its transports dropped (before a start byte, a message cut short, ...), by reason.
struct NoCardTally {
    struct Reason {
        std::string example;  // the reason's words the last time it was given
        std::uint64_t messages = 0;
        std::uint64_t bytes = 0;
    };
    std::uint64_t messages = 0;      // messages that gave no card
    std::uint64_t messageBytes = 0;  // their bytes
    std::uint64_t droppedBytes = 0;  // bytes the transports dropped
    // By the reason's words with their numbers left out, so that "byte 3 is 41" and "byte 3
    // is 42" count as one.
    std::map<std::string, Reason> reasons;

    // The reason that cost the most bytes; nullptr while nothing went without a card.
    const Reason* commonest() const;
};

class ReaderWatch : public TransportObserver, public SettingsObserver {
public:
    // The last transport opened.
    struct Open {
        bool serial = false;
        std::string port;
        std::string param;
        int result = 0;  // what open answered
    };

    // Installs itself as the observer of the transports and of the settings for its lifetime;
    // the observers it replaces hear of everything too, and are put back when it is destroyed.
    ReaderWatch();
    ~ReaderWatch() override;
    ReaderWatch(const ReaderWatch&) = delete;
    ReaderWatch& operator=(const ReaderWatch&) = delete;

    void opened(const ICommunicator& comm, const std::string& port, const std::string& param,
                int result) override;
    void closed(const ICommunicator& comm, bool wasOpen) override;
    void sent(const ICommunicator& comm, const char* bytes, std::size_t count) override;
    void received(const ICommunicator& comm, const char* bytes, std::size_t count) override;
    void failed(const ICommunicator& comm, int error) override;
    void dropped(const ICommunicator& comm, const char* why, std::size_t count) override;
    void droppedFrom(const ICommunicator& comm, const char* why, std::size_t count,
                     const std::string& senderAddress, unsigned senderPort) override;
    void noCard(const ICommunicator& comm, const std::string& why, const char* bytes,
                std::size_t count) override;
    void droppedBytes(const ICommunicator& comm, const char* why, const char* bytes,
                      std::size_t count) override;
    void settingsRead(const SettingsReport& report) override;

    // The last open; nullptr before the first.
    const Open* lastOpen() const { return m_hasOpened ? &m_lastOpen : nullptr; }
    // The OS error of a device that went away since the last call (-1 when it gave none); 0
    // when none did. A write that could not go out in time is stuck, not gone: not counted.
    int takeFailure();
    // Messages that gave no card (damaged frames, noise, a wrong length) since the start.
    std::uint64_t messagesWithoutCard() const { return m_tally.messages; }
    // All that gave no card since the start.
    const NoCardTally& noCardTally() const { return m_tally; }
    // The last message without a card since the last call: why, and its bytes; empty when
    // there was none.
    struct LastNoCard {
        std::string reason;
        std::string bytes;
    };
    LastNoCard takeLastNoCard();
    // What `device` reported of its settings at its last initialisation; nullptr before one.
    const SettingsReport* report(const std::string& device) const;
    // Why the last initialisation of `device` failed, in plain words: the module's reason, then
    // `advice` when there is any, then where the settings came from.
    std::string initialisationFailure(const std::string& device, const std::string& advice) const;

private:
    TransportObserver* m_previous;
    SettingsObserver* m_previousSettings;
    bool m_hasOpened = false;
    Open m_lastOpen;
    int m_failure = 0;
    NoCardTally m_tally;
    LastNoCard m_lastNoCard;
    std::map<std::string, SettingsReport> m_reports;  // by device key
};

}  // namespace kutility
