// How the reader takes a message apart, chosen by its settings.
#pragma once

#include <cstddef>

namespace comid {

enum class ReaderMode {
    binary,          // bytes at fixed positions form the number
    effectiveRange,  // text completed by up to three further reads, checked, cut to a range
    lineEnd,         // text completed by further reads up to CR or LF
    firstRead,       // text of the first read alone
};

// The effective-range path completes a message with at most this many further reads.
constexpr int kMaxFurtherReads = 3;

// The effective-range path's text is complete when its length, taken unsigned, reaches
// effstr-begin (a negative one is never reached) and is a multiple of fix-length (0: any).
bool isComplete(std::size_t textLength, int effBegin, int fixLength);

// Binary mode when max-length is non-zero and fix-length is zero; otherwise text mode, where
// either end of the effective range chooses its path before end-by-enter does.
ReaderMode readerMode(int maxLength, int fixLength, int effBegin, int effEnd, int endByEnter);

// "binary, plain bytes", "binary, BCD", "text, effective range", "text, line end",
// "text, first read only".
const char* modeName(ReaderMode mode, bool bcd);

}  // namespace comid
