#include "event_feed.h"

#include "textutil.h"

namespace comid {

EventFeed::EventFeed(std::string runId, std::size_t keep)
    : m_runId(std::move(runId)), m_keep(keep) {}

FramePointer EventFeed::add(const std::string& json) {
    auto frame = std::make_shared<EventFrame>();
    frame->number = m_next++;
    frame->json = json;
    frame->line = json + "\n";
    // The JSON holds no line end (it is one line of `read --json`): one data field.
    frame->sse =
        "id: " + m_runId + "-" + std::to_string(frame->number) + "\ndata: " + json + "\n\n";
    m_kept.push_back(frame);
    if (m_kept.size() > m_keep) {
        m_kept.pop_front();
    }
    return frame;
}

std::vector<FramePointer> EventFeed::since(const std::string& lastEventId) const {
    std::vector<FramePointer> missed;
    const std::string prefix = m_runId + "-";
    long long number = 0;
    if (lastEventId.compare(0, prefix.size(), prefix) != 0 ||
        !textutil::parseDecimal(lastEventId.substr(prefix.size()), 1LL << 62, number)) {
        return missed;
    }
    for (const FramePointer& frame : m_kept) {
        if (frame->number > static_cast<std::uint64_t>(number)) {
            missed.push_back(frame);
        }
    }
    return missed;
}

std::string EventFeed::retryField(int ms) {
    return "retry: " + std::to_string(ms) + "\n\n";
}

const std::string& EventFeed::keepAlive() {
    static const std::string comment = ": keep-alive\n\n";
    return comment;
}

}  // namespace comid
