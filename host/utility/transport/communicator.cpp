#include "communicator.h"

ICommunicator::~ICommunicator() = default;

namespace kutility {

namespace {
TransportObserver* g_observer = nullptr;
}  // namespace

TransportObserver::~TransportObserver() = default;
void TransportObserver::opened(const ICommunicator&, const std::string&, const std::string&, int) {}
void TransportObserver::closed(const ICommunicator&, bool) {}
void TransportObserver::sent(const ICommunicator&, const char*, std::size_t) {}
void TransportObserver::received(const ICommunicator&, const char*, std::size_t) {}
void TransportObserver::failed(const ICommunicator&, int) {}
void TransportObserver::dropped(const ICommunicator&, const char*, std::size_t) {}
void TransportObserver::droppedFrom(const ICommunicator& comm, const char* why, std::size_t count,
                                    const std::string&, unsigned) {
    dropped(comm, why, count);
}
void TransportObserver::noCard(const ICommunicator& comm, const std::string& why, const char*,
                               std::size_t count) {
    dropped(comm, ("no card: " + why).c_str(), count);
}
void TransportObserver::droppedBytes(const ICommunicator& comm, const char* why, const char*,
                                     std::size_t count) {
    dropped(comm, why, count);
}

TransportObserver* setTransportObserver(TransportObserver* observer) {
    TransportObserver* previous = g_observer;
    g_observer = observer;
    return previous;
}

TransportObserver* transportObserver() {
    return g_observer;
}

}  // namespace kutility
