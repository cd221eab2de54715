// Turning a reader's message into a card UID: binary records and text messages, and the whole
// card read around it (command, first read, decoding, delivery).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "communicator.h"
#include "frame_rules.h"

namespace comid {

// What decoding works with; it refers to the owner's settings, which must outlive it.
struct RecordRules {
    int maxLength;                          // non-zero: the first read's longest length
    int minLength;                          // binary mode: the record's least length
    int fixLength;                          // text mode: the length is a multiple of it
    int effBegin;                           // effective range: first position, included
    int effEnd;                             // effective range: end position, excluded
    int endByEnter;                         // complete the message up to CR or LF
    const std::map<int, int>& posValues;    // characters the text must hold at positions
    const std::vector<int>& serialIndexes;  // binary mode: the number's bytes, most first
    const std::string& section;             // where "is-bcd" is read at each binary card
    const FrameRules& frame;                // checks and number rules beyond these
};

// How one card is asked for and received.
struct CardRequest {
    ICommunicator* comm;         // the active transport, or nullptr
    bool serial;                 // a serial device is sent the read command
    const std::string& readCmd;  // hex bytes sent before each read; empty: none
    int timeout;                 // of every read
};

// One card: the command, the first read, the decoding of `rules`, and the UID delivered as the
// fifth of ten entries replacing `results`. Empty when no card was read; `results` is then
// left as it was. The reads keep to the card read's limit (read_limit.h).
std::string readCard(const CardRequest& request, const RecordRules& rules,
                     std::vector<std::string>& results);

class CardDeadline;

// The UID of a first read and the further reads from `comm` its framing asks for: the length
// limit, the mode, then binary or text decoding. A message that gives no card is reported to
// the transport observer with the reason. The further reads end by `deadline` (read_limit.h);
// without one, by the limit of a card read that begins now.
std::string decodeMessage(MsgBuffer& message, const RecordRules& rules, ICommunicator& comm,
                          int timeout);
std::string decodeMessage(MsgBuffer& message, const RecordRules& rules, ICommunicator& comm,
                          int timeout, const CardDeadline& deadline);

// The number of valid bytes of a buffer, whatever a transport left in its length.
int receivedLength(const MsgBuffer& message);

// Ten decimal digits with leading zeros: the form of every UID built from a number.
std::string formatUid(unsigned int number);

}  // namespace comid
