// The bytes a simulated reader writes for its cards, with the faults it can put into them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "card_formats.h"

namespace comid {

// Length of an oversized message: well past the 2048 bytes a receive buffer holds.
constexpr std::size_t kOversizeBytes = 3000;

// Faults inside one card's message.
struct MessageFaults {
    int garbage = 0;        // random bytes written before the message
    bool zeroByte = false;  // the middle byte of the message becomes zero
    bool oversize = false;  // the card's frame stretched to kOversizeBytes
    bool flip = false;      // one bit of one byte of the message flipped
    bool cut = false;       // the message cut short (at least one byte kept, one dropped)

    bool any() const { return garbage > 0 || zeroByte || oversize || flip || cut; }
    // Each fault that is set, alone, in a fixed order.
    std::vector<MessageFaults> each() const;
};

// The bytes written for `card`: encodeCard's message, changed by `faults`.
std::string faultyMessage(CardFormat format, std::uint32_t card, const MessageFaults& faults,
                          std::mt19937& random);

// How one write is cut in time.
struct WriteCuts {
    int pieces = 1;                        // the write in this many pieces...
    std::chrono::milliseconds pause{100};  // ...with these pauses between them
    std::chrono::milliseconds stall{0};    // a pause in the middle of the write
};

struct Piece {
    std::string bytes;
    std::chrono::milliseconds pauseAfter{0};
};

// Cuts `bytes` into pieces of nearly equal size (never an empty piece; at most one piece per
// byte); the stall, when set, adds a cut in the middle.
std::vector<Piece> cutWrite(const std::string& bytes, const WriteCuts& cuts);

// A card number a reader of this kind can send: 1 to largestCard for the text kinds (the
// module answers nothing for zero), 0 to largestCard for the binary ones.
std::uint32_t randomCard(CardFormat format, std::mt19937& random);

// The smallest card number a reader of this kind can send.
std::uint32_t smallestCard(CardFormat format);

}  // namespace comid
