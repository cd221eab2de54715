// The events `comid serve` offers, numbered, each made once in the form every kind of client
// takes: a Server-Sent Events message, a line of JSON, a WebSocket message. The last ones are
// kept so that an EventSource that reconnects (Last-Event-ID) misses none.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace comid {

struct EventFrame {
    std::uint64_t number = 0;
    std::string json;  // the object of a `comid read --json` line: the WebSocket message
    std::string line;  // json and a line end
    std::string sse;   // "id: ...\ndata: json\n\n"
};

using FramePointer = std::shared_ptr<const EventFrame>;

class EventFeed {
public:
    // `runId` tells this run's event ids from another's; `keep`: how many are kept for replay.
    EventFeed(std::string runId, std::size_t keep);

    FramePointer add(const std::string& json);

    // The kept events after the one whose id is `lastEventId`. None when the id is not of this
    // run (the server restarted: its numbers are not these) or is the newest.
    std::vector<FramePointer> since(const std::string& lastEventId) const;

    // The first thing an EventSource gets: how soon to reconnect.
    static std::string retryField(int ms);
    // A comment that keeps an idle stream (and the proxies on its way) open.
    static const std::string& keepAlive();

private:
    std::string m_runId;
    std::size_t m_keep;
    std::uint64_t m_next = 1;
    std::deque<FramePointer> m_kept;
};

}  // namespace comid
