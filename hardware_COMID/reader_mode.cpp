#include "reader_mode.h"

#include <cstdint>

namespace comid {

bool isComplete(std::size_t textLength, int effBegin, int fixLength) {
    const auto length = static_cast<std::uint32_t>(textLength);
    const auto unit = static_cast<std::uint32_t>(fixLength);
    return length >= static_cast<std::uint32_t>(effBegin) && (unit == 0 || length % unit == 0);
}

ReaderMode readerMode(int maxLength, int fixLength, int effBegin, int effEnd, int endByEnter) {
    if (maxLength != 0 && fixLength == 0) {
        return ReaderMode::binary;
    }
    if (effBegin != 0 || effEnd != 0) {
        return ReaderMode::effectiveRange;
    }
    return endByEnter != 0 ? ReaderMode::lineEnd : ReaderMode::firstRead;
}

const char* modeName(ReaderMode mode, bool bcd) {
    switch (mode) {
        case ReaderMode::binary:
            return bcd ? "binary, BCD" : "binary, plain bytes";
        case ReaderMode::effectiveRange:
            return "text, effective range";
        case ReaderMode::lineEnd:
            return "text, line end";
        case ReaderMode::firstRead:
            return "text, first read only";
    }
    return "?";
}

}  // namespace comid
