// Which section reads a reader: each presentation of a card tried with every candidate
// section at the line it was heard on, the candidates ranked by the cards they give, and a
// verdict once two presentations agree on one section.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "candidates.h"
#include "line_look.h"
#include "recorded_line.h"
#include "section_trial.h"

namespace comid {

// What one presentation brought: the line it was heard on (serial: speed, parity, data bits;
// UDP: the sender's address) and the bytes.
struct Presentation {
    kutility::SerialSettings line;  // serial: what the port was set to
    std::string sender;             // UDP: the address the datagrams came from
    std::string command;            // the read command sent before (hex), "" for none
    Recording recording;
};

struct Ranked {
    const Candidate* candidate = nullptr;
    std::string param;  // the parameter text that reads it: the section's, at the line found
    Trial trial;
};

struct Hearing {
    LineLook look;
    std::vector<Ranked> ranked;  // the candidates that gave a card, best first
    std::vector<Ranked> silent;  // those that gave none, with why, in file order
    // Others that read every message as well as the best one but give other numbers: the
    // bytes cannot tell which is meant (plain bytes or BCD digits, say), so they decide nothing.
    std::vector<const Ranked*> rivals;
};

class Detector {
public:
    Detector(const std::vector<Candidate>& candidates, bool udp);

    // Tries every candidate on the presentation; answers how they fared.
    const Hearing& hear(const Presentation& presentation);

    // Two presentations had the same best section at the same line and no rival; or, where a
    // less strict section read them as other numbers, it read three different cards: a plain
    // reader's numbers look like BCD digits by chance for one card in forty, three in a row
    // for one in seventy thousand.
    bool settled() const { return m_settled != nullptr; }
    const Ranked* verdict() const { return m_settled; }
    // Every presentation heard, and how it was ranked, in order.
    const std::deque<Presentation>& presentations() const { return m_presentations; }
    const std::deque<Hearing>& hearings() const { return m_hearings; }

private:
    Ranked trial(const Candidate& candidate, const Presentation& presentation,
                 const Recording& recording, kutility::SerialSettings line) const;

    const std::vector<Candidate>& m_candidates;
    bool m_udp;
    // Deques: what hear() answers and the verdict stay where they are as more are heard.
    std::deque<Presentation> m_presentations;
    std::deque<Hearing> m_hearings;
    struct Votes {
        int presentations = 0;        // it was best for
        std::set<std::string> cards;  // the numbers it read there
        bool rivalled = false;        // another read them as other numbers
        bool contested = false;       // ... one as strict as it is
    };
    std::map<std::string, Votes> m_votes;  // by "section\nparam"
    const Ranked* m_settled = nullptr;
};

// The parameter text of a candidate's serial settings at another line: its framing options
// (gap, start, end, len) with the line's speed, parity, data and stop bits.
std::string paramAt(const kutility::SerialSettings& framing, const kutility::SerialSettings& line);

}  // namespace comid
