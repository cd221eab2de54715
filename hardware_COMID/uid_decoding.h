// Turning a reader's message into a card UID: binary records and text messages. Pure: it reads
// no transport and no profile, so a message decodes the same wherever it comes from.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "communicator.h"
#include "frame_rules.h"
#include "reader_mode.h"

namespace comid {

// What a card read works with: the settings that take a message apart. Built in one place,
// from the settings as an initialisation read them (ReaderSettings::rules).
struct RecordRules {
    int maxLength = 0;               // non-zero: the first read's longest length
    int minLength = 0;               // binary mode: the record's least length
    int fixLength = 0;               // text mode: the length is a multiple of it
    int effBegin = 0;                // effective range: first position, included
    int effEnd = 0;                  // effective range: end position, excluded
    int endByEnter = 0;              // complete the message up to CR or LF
    std::map<int, int> posValues;    // characters the text must hold at positions
    std::vector<int> serialIndexes;  // binary mode: the number's bytes, most significant first
    std::string section;             // where "is-bcd" is read at each binary card
    FrameRules frame;                // checks and number rules beyond these

    ReaderMode mode() const;
};

// A card's message: the first read and the further reads appended to it.
struct CardMessage {
    MsgBuffer bytes;
    int firstRead = 0;  // how many of the bytes the first read brought: max-length bounds them
};

// Where a message stands after the reads so far: whole, wanting another read, or unable to end.
enum class MessageState {
    whole,        // nothing more to read: decode it
    incomplete,   // its path asks for a further read
    cannotFinish  // a zero byte hides all behind it, so no read can bring the line end
};

// The state of `message` after `furtherReads` further reads, by its path: the effective-range
// path reads until the text is complete or three further reads were made, the line-end path
// until the text ends with CR or LF; binary mode, the first-read path and a first read longer
// than max-length are whole at once. An empty text is whole.
MessageState messageState(const CardMessage& message, const RecordRules& rules, int furtherReads);

// Whether decoding `message` takes the BCD flag: a binary record within max-length.
bool needsBcdFlag(const CardMessage& message, const RecordRules& rules);

// A card UID, or why the message gives none.
struct Decoded {
    std::string uid;  // empty: no card
    std::string why;  // for no card: the reason, or empty when the message held nothing at all
};

// The UID of a whole message: the length limit, then binary or text decoding by the mode. `bcd`
// is the BCD flag of a binary record (needsBcdFlag), read by the caller for each card.
Decoded decode(const CardMessage& message, const RecordRules& rules, bool bcd);

// How many record bytes a binary number holds whole: plain bytes shift through 32 bits, so only
// the last four count; five BCD bytes are ten digits, and more wrap modulo 2^32.
constexpr std::size_t kPlainBytesInNumber = 4;
constexpr std::size_t kBcdBytesInNumber = 5;

// Whether a value of pos-values can match a character, which is read as a signed byte
// (-128 to 127: 0xFF is matched by -1, never by 255).
bool posValueCanMatch(int value);

// The number of valid bytes of a buffer, whatever a transport left in its length.
int receivedLength(const MsgBuffer& message);

// Ten decimal digits with leading zeros: the form of every UID built from a number.
std::string formatUid(unsigned int number);

}  // namespace comid
