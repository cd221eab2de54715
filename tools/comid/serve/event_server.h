// `comid serve`'s HTTP server: the card events of one reader to web pages (Server-Sent Events
// at /events, a WebSocket at /ws) and to programs (JSON lines at /lines), with a status page
// at /. It runs on a thread of its own; the read loop publishes to it from another.
#pragma once

#include <memory>
#include <string>

#include "serve_options.h"

namespace comid {

// An event of the read loop, as the server takes it.
struct ServedEvent {
    enum class Kind { initialized, card, deviceLost, reconnect, deviceBack, other };
    Kind kind = Kind::other;
    std::string json;  // the object of the `comid read --json` line
    std::string uid;
    bool ok = true;
    std::string device;
    std::string detail;
    std::string time;  // RFC 3339
};

class EventServer {
public:
    explicit EventServer(const ServeOptions& options);
    ~EventServer();
    EventServer(const EventServer&) = delete;
    EventServer& operator=(const EventServer&) = delete;

    // Checks the options and binds the listening socket; false with `error`.
    bool listen(std::string& error);
    // "127.0.0.1:8777": the address bound, with the port the system chose for port 0.
    std::string address() const;
    // Serves on a thread of its own until stop().
    void start();
    // From any thread; in the order published.
    void publish(ServedEvent event);
    // Gives each client what is queued for it (a bounded time), closes every connection and the
    // socket, and ends the thread.
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace comid
