#include "detector.h"

#include <algorithm>
#include <tuple>

namespace comid {

namespace {

// Different cards a section must read before it wins over a less strict one that reads them
// as other numbers.
constexpr std::size_t kCardsAgainstRivals = 3;

// The better of two candidates on one presentation: a card from every message, then more
// cards than failures, then the stricter section, then fewer bytes lost; else file order.
bool better(const Ranked& a, const Ranked& b) {
    const auto key = [](const Ranked& r) {
        return std::make_tuple(
            r.trial.clean() ? 1 : 0,
            static_cast<long>(r.trial.uids.size()) - static_cast<long>(r.trial.noCards.size()),
            r.candidate->strictness, -static_cast<long>(r.trial.droppedBytes));
    };
    return key(a) > key(b);
}

Recording withBytes(const Recording& recording, std::string (*change)(const std::string&)) {
    Recording changed = recording;
    for (Arrival& arrival : changed) {
        arrival.bytes = change(arrival.bytes);
    }
    return changed;
}

}  // namespace

std::string paramAt(const kutility::SerialSettings& framing, const kutility::SerialSettings& line) {
    kutility::SerialSettings settings = framing;
    settings.baud = line.baud;
    settings.parity = line.parity;
    settings.dataBits = line.dataBits;
    settings.stopBits = line.stopBits;
    return kutility::formatSerialSettings(settings);
}

Detector::Detector(const std::vector<Candidate>& candidates, bool udp)
    : m_candidates(candidates), m_udp(udp) {}

Ranked Detector::trial(const Candidate& candidate, const Presentation& presentation,
                       const Recording& recording, kutility::SerialSettings line) const {
    Ranked ranked;
    ranked.candidate = &candidate;
    if (m_udp) {
        ranked.param = presentation.sender;
        ranked.trial = trySection(candidate, candidate.framing, recording, true);
        return ranked;
    }
    kutility::SerialSettings framing = candidate.framing;
    framing.baud = line.baud;  // the gap and the read's bound follow the line's speed
    ranked.param = paramAt(candidate.framing, line);
    ranked.trial = trySection(candidate, framing, recording, false);
    return ranked;
}

const Hearing& Detector::hear(const Presentation& presentation) {
    m_presentations.push_back(presentation);
    const Presentation& heard = m_presentations.back();
    Hearing hearing;
    const std::string bytes = recordedBytes(heard.recording);
    hearing.look = m_udp ? LineLook{} : lookAt(bytes);

    // Seven data bits with parity arrive with the parity bit on top at eight without: tried
    // as the reader sends them, too.
    kutility::SerialSettings sevenBit = heard.line;
    sevenBit.dataBits = 7;
    sevenBit.parity = hearing.look.sevenBitParity;
    const Recording sevenBitBytes = withBytes(heard.recording, sevenBits);

    for (const Candidate& candidate : m_candidates) {
        if (!candidate.refusal.empty()) {
            continue;
        }
        // A polled section reads only what answers its own command; a reader that sends on
        // its own may happen to send just after another command.
        const std::string& readCmd = candidate.settings.readCmd;
        if (!readCmd.empty() && readCmd != heard.command) {
            continue;
        }
        std::vector<Ranked> tries{trial(candidate, heard, heard.recording, heard.line)};
        if (hearing.look.sevenBitParity != kutility::Parity::none) {
            tries.push_back(trial(candidate, heard, sevenBitBytes, sevenBit));
        }
        std::sort(tries.begin(), tries.end(), better);
        if (!tries.front().trial.uids.empty()) {
            hearing.ranked.push_back(std::move(tries.front()));
        } else {
            hearing.silent.push_back(std::move(tries.front()));
        }
    }
    std::stable_sort(hearing.ranked.begin(), hearing.ranked.end(), better);
    m_hearings.push_back(std::move(hearing));
    const Hearing& done = m_hearings.back();

    if (done.ranked.empty() || !done.ranked.front().trial.clean()) {
        return done;
    }
    const Ranked& best = done.ranked.front();
    Votes& votes = m_votes[best.candidate->section + "\n" + best.param];
    for (const Ranked& other : done.ranked) {
        if (&other != &best && other.trial.clean() && other.trial.uids != best.trial.uids) {
            m_hearings.back().rivals.push_back(&other);
            votes.rivalled = true;
            votes.contested =
                votes.contested || other.candidate->strictness >= best.candidate->strictness;
        }
    }
    ++votes.presentations;
    votes.cards.insert(best.trial.uids.begin(), best.trial.uids.end());
    const bool agreed = votes.presentations >= 2 && !votes.rivalled;
    const bool outruled = !votes.contested && votes.cards.size() >= kCardsAgainstRivals;
    if (agreed || outruled) {
        m_settled = &best;
    }
    return done;
}

}  // namespace comid
