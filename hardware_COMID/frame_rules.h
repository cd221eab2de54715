// Settings beyond the described keys that check a reader's frame before its number is taken,
// and say what a card number must look like. Each is off by default: with none of them set the
// reader decodes exactly as without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "reader_keys.h"

namespace comid {

enum class FrameCheck {
    none,
    xorBytes,  // "xor": the XOR of the covered bytes
    sum,       // "sum": their sum, modulo 256
    lrc,       // "lrc": the two's complement of their sum, modulo 256
};

struct FrameRules {
    FrameCheck check = FrameCheck::none;
    int checkFrom = 0;              // the first byte the check covers
    int checkAt = 0;                // where the check value stands; the covered bytes end there
    bool checkHex = false;          // covered bytes and check value are ASCII hex pairs ("3F")
    std::map<int, int> byteValues;  // binary mode: bytes the record must hold (0..255)
    int malformedByteValues = 0;    // pairs of byte-values that were skipped
    bool strictBcd = false;         // binary BCD: a byte must hold two decimal digits
    bool hexNumber = false;         // text mode: the card number is written in hex
    bool decimalNumber = false;     // text mode: the card number is decimal digits only
    int numberLength = 0;           // text mode: the card number's exact length; 0: any
    int numberMaxLength = 0;        // text mode: its longest length; 0: any

    // Whether any of them is set.
    bool any() const;
};

namespace keys {

inline constexpr KeyInfo check{"check", KeyKind::text, "", 0};
inline constexpr KeyInfo checkFrom{"check-from", KeyKind::integer, "0", 0};
inline constexpr KeyInfo checkAt{"check-at", KeyKind::integer, "0", 0};
inline constexpr KeyInfo checkHex{"check-hex", KeyKind::integer, "0", 0};
inline constexpr KeyInfo byteValues{"byte-values", KeyKind::pairs, "", 0};
inline constexpr KeyInfo strictBcd{"strict-bcd", KeyKind::integer, "0", 0};
inline constexpr KeyInfo hexNumber{"hex-number", KeyKind::integer, "0", 0};
inline constexpr KeyInfo decimalNumber{"decimal-number", KeyKind::integer, "0", 0};
inline constexpr KeyInfo numberLength{"number-length", KeyKind::integer, "0", 0};
inline constexpr KeyInfo numberMaxLength{"number-max-length", KeyKind::integer, "0", 0};

}  // namespace keys

// Whether `key` is one of the frame rules above.
bool isFrameRuleKey(const KeyInfo& key);

// "xor", "sum", "lrc"; "" and "none" are none (any case). False for another name.
bool parseFrameCheck(const std::string& name, FrameCheck& check);
const char* frameCheckName(FrameCheck check);

// The check value of `count` bytes.
std::uint8_t checkValue(FrameCheck check, const unsigned char* bytes, std::size_t count);

// Why the rules cannot be used (a check without room, a negative length, ...); empty when they
// can. `checkName` is the "check" text as written.
std::string frameRulesProblem(const FrameRules& rules, const std::string& checkName);

// Why the frame fails its check; empty when it passes (or no check is set).
std::string frameCheckFailure(const FrameRules& rules, const unsigned char* frame,
                              std::size_t length);

// Why a binary record fails its byte-values; empty when it passes.
std::string byteValuesFailure(const FrameRules& rules, const unsigned char* record,
                              std::size_t length);

}  // namespace comid
