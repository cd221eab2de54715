// How long one card read may last, the same rule for every mode and transport: a read waits up
// to the time-out for its message to begin; the message, with every further read that completes
// it, then has its message time: what the longest message the settings let through takes when
// its characters come a gap apart, at the line speed. A message no longer than that whose
// characters come within the gap of each other is always delivered; a line that keeps sending
// (chatter, slow noise) ends the read there, without a card.
#pragma once

#include <chrono>
#include <string>

#include "communicator.h"
#include "uid_decoding.h"

namespace kutility {
struct SerialSettings;
}

namespace comid {

// The longest message the settings let through, and what says so.
struct LongestMessage {
    int bytes = MsgBuffer::kCapacity;
    std::string why;  // e.g. "max-length 8", "fix-length 12"
};

// Binary mode: max-length. Text mode, the effective range: with fix-length, its first multiple
// not below effstr-begin; otherwise, with a number length (number-length, number-max-length),
// where the number ends or the last position the checks look at, whichever is later, and two
// characters more (a line end, blanks). The line-end path, and the first read alone, with a
// number length: that length and two characters more; the first read alone also no more than
// max-length. Otherwise, and never more than, the 2048-byte buffer. Over a serial line (`line`)
// whose reads end at `len=`, a mode that makes one read (binary, the first read alone) takes
// no more than that.
LongestMessage longestMessage(const RecordRules& rules,
                              const kutility::SerialSettings* line = nullptr);

struct ReadLimit {
    std::chrono::microseconds firstByte{0};  // the time-out: for a message to begin
    std::chrono::microseconds message{0};    // then for the message and its further reads
    std::chrono::microseconds total() const { return firstByte + message; }
};

// Serial (`line`, its settings): the message time of SerialSettings::messageMicros. Without
// `line` (UDP, where a datagram comes whole): one more time-out for the datagrams that
// complete a message.
ReadLimit readLimit(int timeoutMs, int longest, const kutility::SerialSettings* line);

// The limit of a card read over `comm` with these rules.
ReadLimit cardReadLimit(const RecordRules& rules, const ICommunicator& comm, int timeoutMs);

// The end of one card read, from the moment it is made: no read of the card goes on past it.
class CardDeadline {
public:
    CardDeadline(const RecordRules& rules, const ICommunicator& comm, int timeoutMs);

    // One read of the card: waits at most `timeoutMs` for a message, and ends by the deadline
    // (a serial message still going then is not delivered); once the deadline has passed it
    // waits for nothing and takes only a message that is there whole. Answers as
    // ICommunicator::read.
    int read(ICommunicator& comm, MsgBuffer& into, int timeoutMs) const;

private:
    std::chrono::steady_clock::time_point m_end;
};

}  // namespace comid
