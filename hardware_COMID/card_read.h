// One card read: the command, the message collected from the transport (the first read and the
// further reads its path asks for), its decoding, and the delivery of the UID.
#pragma once

#include <string>
#include <vector>

#include "communicator.h"
#include "uid_decoding.h"

namespace comid {

// How one card is asked for and received.
struct CardRequest {
    ICommunicator* comm;         // the active transport, or nullptr
    bool serial;                 // a serial device is sent the read command
    const std::string& readCmd;  // hex bytes sent before each read; empty: none
    int timeout;                 // of every read
};

// The message of one card into `message`: the first read, then the further reads its path asks
// for (messageState). False when the card read ends without a message: nothing arrived, a
// further read brought nothing, the message would grow past its data area, or its line end
// cannot come; `why` then says which, where bytes had come.
bool collectMessage(ICommunicator& comm, int timeout, const RecordRules& rules,
                    CardMessage& message, std::string* why = nullptr);

// One card: the command, the message, its decoding by `rules` (with the BCD flag read from the
// profile for a binary record), and the UID delivered as the fifth of ten entries replacing
// `results`. Empty when no card was read; `results` is then left as it was. A message that
// gives no card is reported to the transport observer with the reason.
std::string readCard(const CardRequest& request, const RecordRules& rules,
                     std::vector<std::string>& results);

}  // namespace comid
