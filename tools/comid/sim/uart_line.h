// What a UART receives from a line driven at other settings than its own: the bytes a reader
// set to the wrong speed or framing really gets (garbage, framing errors), so that finding a
// reader's settings can be tried against the wrong ones too.
#pragma once

#include <string>

#include "com_communicator.h"

namespace comid {

// What the receiving terminal does with a character that fails its framing or parity check,
// as its input flags say (termios INPCK, IGNPAR, PARMRK, IGNBRK).
struct ReceiverFlags {
    bool checkParity = false;   // INPCK: a failed character is reported, not passed on as read
    bool ignoreFailed = false;  // IGNPAR: with INPCK, a failed character is dropped
    bool markFailed = false;    // PARMRK: with INPCK, a failed character becomes FF 00 c
    bool ignoreBreak = false;   // IGNBRK: a break (a line held low) is dropped
};

// The bytes a receiver at `receiver` takes from `sent`, sent back to back at `sender` on a line
// idle before and after. Only the framing of the two matters (speed, data bits, parity, stop
// bits). With equal framing every byte arrives as sent (masked to the receiver's data bits).
std::string receivedThrough(const std::string& sent, const kutility::SerialSettings& sender,
                            const kutility::SerialSettings& receiver, const ReceiverFlags& flags);

// Whether a receiver at `receiver` takes the bytes of `sender` unchanged: the same speed and
// framing.
bool sameFraming(const kutility::SerialSettings& sender, const kutility::SerialSettings& receiver);

}  // namespace comid
