#include "section_trial.h"

#include <utility>

#include "uid_decoding.h"

namespace comid {

namespace {

constexpr const char kNoCardPrefix[] = "no card: ";

// Hears why a message of one replayed line gave no card.
class NoCardListener : public kutility::TransportObserver {
public:
    explicit NoCardListener(const ICommunicator& line)
        : m_line(line), m_previous(kutility::setTransportObserver(this)) {}
    ~NoCardListener() override { kutility::setTransportObserver(m_previous); }
    NoCardListener(const NoCardListener&) = delete;
    NoCardListener& operator=(const NoCardListener&) = delete;

    void dropped(const ICommunicator& comm, const char* why, std::size_t) override {
        const std::string text = why;
        if (&comm == &m_line && text.rfind(kNoCardPrefix, 0) == 0) {
            m_reason = text.substr(sizeof kNoCardPrefix - 1);
        }
    }
    // The reason heard since the last call, and forgets it.
    std::string take() { return std::exchange(m_reason, std::string()); }

private:
    const ICommunicator& m_line;
    kutility::TransportObserver* m_previous;
    std::string m_reason;
};

}  // namespace

Trial trySection(const Candidate& candidate, const kutility::SerialSettings& framing,
                 const Recording& recording, bool datagrams) {
    Trial trial;
    ReplayedLine line = datagrams ? ReplayedLine(recording) : ReplayedLine(recording, framing);
    NoCardListener listener(line);
    const ReaderSettings& s = candidate.settings;
    const RecordRules rules = s.rules();
    const int timeout = s.timeout > 0 ? s.timeout : 1;
    const CardRequest request{&line, !datagrams, s.readCmd, timeout};
    // A host calls again at once after each read; every call takes an arrival, or lets at
    // least the time-out pass: this many calls reach the end of the recording.
    const auto span = recording.empty() ? std::chrono::microseconds(0)
                                        : recording.back().at - recording.front().at;
    const std::size_t calls = 2 * recording.size() + 4 +
                              static_cast<std::size_t>(span / std::chrono::milliseconds(timeout));
    for (std::size_t call = 0; call < calls && !line.drained(); ++call) {
        line.forgetDelivered();
        std::vector<std::string> list;
        const std::string uid = readCard(request, rules, list);
        const std::string reason = listener.take();
        if (!uid.empty()) {
            trial.uids.push_back(uid);
        } else if (!line.delivered().empty()) {
            // Without a reason of its own the message ended before its frame did: the further
            // reads it waited for brought nothing.
            trial.noCards.push_back(
                {reason.empty() ? "the message was not complete when the reader stopped waiting"
                                : reason,
                 line.delivered()});
        }
    }
    trial.droppedBytes = line.droppedBytes();
    return trial;
}

}  // namespace comid
