#include "section_trial.h"

#include "card_read.h"
#include "uid_decoding.h"

namespace comid {

Trial trySection(const Candidate& candidate, const kutility::SerialSettings& framing,
                 const Recording& recording, bool datagrams) {
    Trial trial;
    ReplayedLine line = datagrams ? ReplayedLine(recording) : ReplayedLine(recording, framing);
    const ReaderSettings& s = candidate.settings;
    const RecordRules rules = s.rules();
    const int timeout = s.timeout > 0 ? s.timeout : 1;
    // A host calls again at once after each read; every call takes an arrival, or lets at
    // least the time-out pass: this many calls reach the end of the recording.
    const auto span = recording.empty() ? std::chrono::microseconds(0)
                                        : recording.back().at - recording.front().at;
    const std::size_t calls = 2 * recording.size() + 4 +
                              static_cast<std::size_t>(span / std::chrono::milliseconds(timeout));
    for (std::size_t call = 0; call < calls && !line.drained(); ++call) {
        line.forgetDelivered();
        CardMessage message;
        std::string unfinished;
        if (!collectMessage(line, timeout, rules, message, &unfinished)) {
            if (!line.delivered().empty()) {
                trial.noCards.push_back(
                    {unfinished.empty() ? "the message did not end" : unfinished,
                     line.delivered()});
            }
            continue;
        }
        // The section's own BCD flag: the reader reads it from the same section at each card.
        const Decoded card = decode(message, rules, needsBcdFlag(message, rules) && s.isBcd != 0);
        if (!card.uid.empty()) {
            trial.uids.push_back(card.uid);
        } else {
            trial.noCards.push_back(
                {card.why.empty() ? "no card number in the message" : card.why, line.delivered()});
        }
    }
    trial.droppedBytes = line.droppedBytes();
    return trial;
}

}  // namespace comid
