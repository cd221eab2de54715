// How the reader takes a message apart, chosen by its settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader_keys.h"

namespace comid {

enum class ReaderMode {
    binary,          // bytes at fixed positions form the number
    effectiveRange,  // text completed by up to three further reads, checked, cut to a range
    lineEnd,         // text completed by further reads up to CR or LF
    firstRead,       // text of the first read alone
};

// The effective-range path completes a message with at most this many further reads.
constexpr int kMaxFurtherReads = 3;

// When the effective-range path's text is complete: its length, taken unsigned, reaches
// effstr-begin and is a multiple of fix-length, taken unsigned too.
struct Completion {
    std::uint32_t leastLength;  // effstr-begin; a negative one is never reached
    std::uint32_t lengthUnit;   // fix-length; 0: any length
    bool reachable() const;     // false for a negative effstr-begin
};
Completion completionOf(int effBegin, int fixLength);
bool isComplete(std::size_t textLength, int effBegin, int fixLength);

// Binary mode when max-length is non-zero and fix-length is zero; otherwise text mode, where
// either end of the effective range chooses its path before end-by-enter does.
ReaderMode readerMode(int maxLength, int fixLength, int effBegin, int effEnd, int endByEnter);

// Whether a reader in `mode` uses the value of `key` (with `bcd`, the BCD flag of its records):
// each mode reads every key but takes only its own; a key it does not use has no effect.
bool usesKey(ReaderMode mode, bool bcd, const KeyInfo& key);

// "binary, plain bytes", "binary, BCD", "text, effective range", "text, line end",
// "text, first read only".
const char* modeName(ReaderMode mode, bool bcd);

}  // namespace comid
