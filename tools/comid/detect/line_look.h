// What the raw bytes of a presentation say of the line, before any section is tried: garbage
// as a receiver at the wrong speed gets it, or seven data bits with their parity bit on top.
#pragma once

#include <string>

#include "com_communicator.h"

namespace comid {

struct LineLook {
    // Framing garbage: many bytes 00, FF or above 7F, as at a wrong line speed.
    bool garbled = false;
    // Every byte's top bit is the parity (even or odd) of its low seven: a reader of seven
    // data bits with parity, heard as eight without. Parity::none when that is not so.
    kutility::Parity sevenBitParity = kutility::Parity::none;
    std::string note;  // what was seen, in words; "" when nothing stands out
};

LineLook lookAt(const std::string& bytes);

// The bytes as a receiver of seven data bits takes them: the parity bit dropped.
std::string sevenBits(const std::string& bytes);

}  // namespace comid
