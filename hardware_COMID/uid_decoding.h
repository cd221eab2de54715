// Turning a reader's message into a card UID: binary records and text messages.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "communicator.h"

namespace comid {

// How a text message is completed, checked and cut.
struct TextFraming {
    int effBegin;                         // effective range: first position, included
    int effEnd;                           // effective range: end position, excluded
    int fixLength;                        // the message's length must be a multiple of it (0: any)
    int endByEnter;                       // complete the message up to CR or LF
    const std::map<int, int>& posValues;  // characters the message must hold at positions
};

// The number of valid bytes of a buffer, whatever a transport left in its length.
int receivedLength(const MsgBuffer& message);

// The UID of a binary record: the bytes at `positions`, most significant first, plain or BCD,
// as ten digits. Empty when the record is shorter than `minLength`.
std::string decodeBinary(const MsgBuffer& message, int minLength, const std::vector<int>& positions,
                         bool bcd);

// The UID of a text message, after the further reads from `comm` that its framing asks for.
std::string decodeText(MsgBuffer& message, const TextFraming& framing, ICommunicator& comm,
                       int timeout);

}  // namespace comid
