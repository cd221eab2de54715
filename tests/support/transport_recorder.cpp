#include "transport_recorder.h"

#include <utility>

#include "com_communicator.h"
#include "udp_communicator.h"

namespace testing_support {

namespace {

const char* transportName(const ICommunicator& comm) {
    if (dynamic_cast<const COMCommunicator*>(&comm) != nullptr) {
        return "serial";
    }
    if (dynamic_cast<const UDPCommunicator*>(&comm) != nullptr) {
        return "udp";
    }
    return "other";
}

std::string bytesOf(const char* bytes, std::size_t count) {
    return bytes != nullptr ? std::string(bytes, count) : std::string();
}

TransportEvent eventOf(TransportEventKind kind, const ICommunicator& comm, std::string text,
                       long value) {
    TransportEvent event;
    event.kind = kind;
    event.transport = transportName(comm);
    event.text = std::move(text);
    event.value = value;
    return event;
}

}  // namespace

const char* kindName(TransportEventKind kind) {
    switch (kind) {
        case TransportEventKind::opened:
            return "opened";
        case TransportEventKind::closed:
            return "closed";
        case TransportEventKind::sent:
            return "sent";
        case TransportEventKind::received:
            return "received";
        case TransportEventKind::failed:
            return "failed";
        case TransportEventKind::dropped:
            return "dropped";
        case TransportEventKind::note:
            return "note";
    }
    return "?";
}

std::ostream& operator<<(std::ostream& out, TransportEventKind kind) {
    return out << kindName(kind);
}

std::string line(const TransportEvent& event) {
    const std::string kind = kindName(event.kind);
    switch (event.kind) {
        case TransportEventKind::opened:
            return kind + " " + event.transport + " [" + event.text + "] [" + event.param +
                   "] -> " + std::to_string(event.value);
        case TransportEventKind::closed:
            return kind + (event.value != 0 ? " open" : " idle");
        case TransportEventKind::sent:
        case TransportEventKind::received:
            return kind + " " + event.text;
        case TransportEventKind::failed:
            return kind + " " + std::to_string(event.value);
        case TransportEventKind::dropped: {
            std::string text = kind + " " + event.text + " (" + std::to_string(event.value) +
                               (event.value == 1 ? " byte" : " bytes");
            if (!event.sender.empty()) {
                text += " from " + event.sender;
            }
            return text + ")";
        }
        case TransportEventKind::note:
            return event.text;
    }
    return kindName(event.kind);
}

std::ostream& operator<<(std::ostream& out, const TransportEvent& event) {
    return out << line(event);
}

TransportRecorder::TransportRecorder() : m_previous(kutility::setTransportObserver(this)) {}

TransportRecorder::~TransportRecorder() {
    kutility::setTransportObserver(m_previous);
}

std::vector<TransportEvent> TransportRecorder::events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<TransportEvent> TransportRecorder::of(Kind kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<TransportEvent> found;
    for (const TransportEvent& event : m_events) {
        if (event.kind == kind) {
            found.push_back(event);
        }
    }
    return found;
}

std::vector<TransportEventKind> TransportRecorder::kinds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Kind> found;
    found.reserve(m_events.size());
    for (const TransportEvent& event : m_events) {
        found.push_back(event.kind);
    }
    return found;
}

int TransportRecorder::count(Kind kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const TransportEvent& event : m_events) {
        n += event.kind == kind ? 1 : 0;
    }
    return n;
}

long TransportRecorder::total(Kind kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    long sum = 0;
    for (const TransportEvent& event : m_events) {
        if (event.kind == kind) {
            sum += event.value;
        }
    }
    return sum;
}

std::vector<std::string> TransportRecorder::lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> found;
    found.reserve(m_events.size());
    for (const TransportEvent& event : m_events) {
        found.push_back(line(event));
    }
    return found;
}

std::vector<std::string> TransportRecorder::matching(const std::string& prefix) const {
    std::vector<std::string> found;
    for (std::string& text : lines()) {
        if (text.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(std::move(text));
        }
    }
    return found;
}

int TransportRecorder::count(const std::string& prefix) const {
    return static_cast<int>(matching(prefix).size());
}

void TransportRecorder::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

void TransportRecorder::note(const std::string& text) {
    TransportEvent event;
    event.text = text;
    record(event);
}

void TransportRecorder::onEvent(std::function<void(const TransportEvent&)> callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callback = std::move(callback);
}

void TransportRecorder::record(const TransportEvent& event) {
    std::function<void(const TransportEvent&)> callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        callback = m_callback;
    }
    if (callback) {
        callback(event);
    }
}

void TransportRecorder::opened(const ICommunicator& comm, const std::string& port,
                               const std::string& param, int result) {
    TransportEvent event = eventOf(Kind::opened, comm, port, result);
    event.param = param;
    record(event);
}

void TransportRecorder::closed(const ICommunicator& comm, bool wasOpen) {
    record(eventOf(Kind::closed, comm, "", wasOpen ? 1 : 0));
}

void TransportRecorder::sent(const ICommunicator& comm, const char* bytes, std::size_t count) {
    record(eventOf(Kind::sent, comm, bytesOf(bytes, count), static_cast<long>(count)));
}

void TransportRecorder::received(const ICommunicator& comm, const char* bytes, std::size_t count) {
    record(eventOf(Kind::received, comm, bytesOf(bytes, count), static_cast<long>(count)));
}

void TransportRecorder::failed(const ICommunicator& comm, int error) {
    record(eventOf(Kind::failed, comm, "", error));
}

void TransportRecorder::dropped(const ICommunicator& comm, const char* why, std::size_t count) {
    record(eventOf(Kind::dropped, comm, why != nullptr ? why : "", static_cast<long>(count)));
}

void TransportRecorder::droppedFrom(const ICommunicator& comm, const char* why, std::size_t count,
                                    const std::string& senderAddress, unsigned senderPort) {
    TransportEvent event =
        eventOf(Kind::dropped, comm, why != nullptr ? why : "", static_cast<long>(count));
    // An IPv6 address in brackets, so that the port stands apart.
    const bool v6 = senderAddress.find(':') != std::string::npos;
    event.sender =
        (v6 ? "[" + senderAddress + "]" : senderAddress) + ":" + std::to_string(senderPort);
    record(event);
}

}  // namespace testing_support
