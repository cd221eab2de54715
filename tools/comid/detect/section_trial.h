// One section tried on one recording: the cards the module would read from it with that
// section's settings, and why the other messages gave none.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "candidates.h"
#include "recorded_line.h"

namespace comid {

struct NoCard {
    std::string reason;
    std::string bytes;
};

struct Trial {
    std::vector<std::string> uids;
    std::vector<NoCard> noCards;
    std::size_t droppedBytes = 0;  // not delivered as a message at all

    // Cards read, and none of the messages went without one.
    bool clean() const { return !uids.empty() && noCards.empty(); }
};

// Reads the recording as the module does with the candidate's settings: as often as a host
// would call it, until the recording is used up. `framing` stands for the candidate's serial
// settings (with the line speed found); UDP recordings are read a datagram at a time.
Trial trySection(const Candidate& candidate, const kutility::SerialSettings& framing,
                 const Recording& recording, bool datagrams);

}  // namespace comid
