// The message kinds of the example configuration: how a reader of each kind sends a card.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace comid {

enum class CardFormat { line, stx, fixed, binary, bcd, emHex, emHexCrLf, binaryPoll };

// "line", "stx", "fixed", "binary", "bcd", "em-hex", "em-hex-crlf", "binary-poll": also the
// names of the example sections.
const char* formatName(CardFormat format);
bool parseCardFormat(const std::string& name, CardFormat& format);
const std::vector<CardFormat>& allFormats();
std::vector<std::string> formatNames();

// Whether the format is a binary record (its card number 0 reads as ten zeros).
bool binaryFormat(CardFormat format);

// The largest card number a format can carry (8 BCD digits; otherwise 32 bits).
std::uint32_t largestCard(CardFormat format);

// The message a reader of this kind sends for a card number (at most largestCard).
std::string encodeCard(CardFormat format, std::uint32_t card);

// The UID the module answers for that message: the number as ten digits.
std::string expectedUid(std::uint32_t card);

}  // namespace comid
