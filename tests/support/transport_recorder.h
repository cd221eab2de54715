// What the transports report, recorded in order and kept structured, for tests to query: the
// events of a kind, the kinds in order, counts and byte totals, or each event as a short line
// such as "opened udp [127.0.0.1:9750] [] -> 0" or "dropped discarded (5 bytes)".
#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "communicator.h"

namespace testing_support {

enum class TransportEventKind { opened, closed, sent, received, failed, dropped, note };

const char* kindName(TransportEventKind kind);
std::ostream& operator<<(std::ostream& out, TransportEventKind kind);

struct TransportEvent {
    using Kind = TransportEventKind;

    Kind kind = Kind::note;
    // "serial", "udp", or "other" for a transport of the test's own; empty for a note.
    std::string transport;
    // The bytes sent or received, the port text of an open, the reason of a drop, a note's text.
    std::string text;
    // The parameter text of an open.
    std::string param;
    // The answer of an open, the byte count of sent, received and dropped bytes, the error code
    // of a failure, 1 or 0 for a close of an open or an idle transport.
    long value = 0;
    // A datagram dropped for its sender: "address:port".
    std::string sender;
};

// The event as one line: "opened serial [port] [param] -> 0", "closed open", "closed idle",
// "sent <bytes>", "received <bytes>", "failed <code>", "dropped <reason> (<n> bytes)" with
// " from <address:port>" inside the brackets for a foreign sender, and a note as its text.
std::string line(const TransportEvent& event);
std::ostream& operator<<(std::ostream& out, const TransportEvent& event);

// Installs itself as the observer of every transport for its lifetime and puts the previous one
// back when destroyed. Transports may report on any thread.
class TransportRecorder : public kutility::TransportObserver {
public:
    using Kind = TransportEventKind;

    TransportRecorder();
    ~TransportRecorder() override;
    TransportRecorder(const TransportRecorder&) = delete;
    TransportRecorder& operator=(const TransportRecorder&) = delete;

    std::vector<TransportEvent> events() const;
    std::vector<TransportEvent> of(Kind kind) const;
    std::vector<Kind> kinds() const;
    int count(Kind kind) const;
    // The sum of the values of the events of `kind`: the bytes received, for example.
    long total(Kind kind) const;

    std::vector<std::string> lines() const;
    // The lines that start with `prefix`.
    std::vector<std::string> matching(const std::string& prefix) const;
    int count(const std::string& prefix) const;

    void clear();
    // Adds an event of the test's own, e.g. an operator message, to see where it falls.
    void note(const std::string& text);
    // Called after each event is recorded, on the thread that reported it and outside the
    // recorder's lock, so it may query the recorder. Empty removes it.
    void onEvent(std::function<void(const TransportEvent&)> callback);

    void opened(const ICommunicator& comm, const std::string& port, const std::string& param,
                int result) override;
    void closed(const ICommunicator& comm, bool wasOpen) override;
    void sent(const ICommunicator& comm, const char* bytes, std::size_t count) override;
    void received(const ICommunicator& comm, const char* bytes, std::size_t count) override;
    void failed(const ICommunicator& comm, int error) override;
    void dropped(const ICommunicator& comm, const char* why, std::size_t count) override;
    void droppedFrom(const ICommunicator& comm, const char* why, std::size_t count,
                     const std::string& senderAddress, unsigned senderPort) override;

protected:
    void record(const TransportEvent& event);

private:
    mutable std::mutex m_mutex;
    std::vector<TransportEvent> m_events;
    std::function<void(const TransportEvent&)> m_callback;
    kutility::TransportObserver* m_previous;
};

}  // namespace testing_support
