#include "reader_mode.h"

#include <algorithm>
#include <vector>

#include "frame_rules.h"

namespace comid {

bool Completion::reachable() const {
    return leastLength <= static_cast<std::uint32_t>(INT32_MAX);
}

Completion completionOf(int effBegin, int fixLength) {
    return {static_cast<std::uint32_t>(effBegin), static_cast<std::uint32_t>(fixLength)};
}

bool isComplete(std::size_t textLength, int effBegin, int fixLength) {
    const Completion completion = completionOf(effBegin, fixLength);
    const auto length = static_cast<std::uint32_t>(textLength);
    return length >= completion.leastLength &&
           (completion.lengthUnit == 0 || length % completion.lengthUnit == 0);
}

bool usesKey(ReaderMode mode, bool bcd, const KeyInfo& key) {
    // The text paths' settings and the text number rules are no part of a binary record...
    static const std::vector<const KeyInfo*> binaryIgnores{
        &keys::effBegin,  &keys::effEnd,        &keys::endByEnter,   &keys::posValues,
        &keys::hexNumber, &keys::decimalNumber, &keys::numberLength, &keys::numberMaxLength,
    };
    // ...nor the record's settings of a text; and each text path ignores the other's.
    static const std::vector<const KeyInfo*> effectiveRangeIgnores{
        &keys::endByEnter, &keys::minLength,  &keys::numberSerials,
        &keys::isBcd,      &keys::byteValues, &keys::strictBcd,
    };
    static const std::vector<const KeyInfo*> otherTextIgnores{
        &keys::posValues, &keys::minLength,  &keys::numberSerials,
        &keys::isBcd,     &keys::byteValues, &keys::strictBcd,
    };
    const auto among = [&key](const std::vector<const KeyInfo*>& list) {
        return std::find(list.begin(), list.end(), &key) != list.end();
    };
    switch (mode) {
        case ReaderMode::binary:
            return !among(binaryIgnores) && (bcd || &key != &keys::strictBcd);
        case ReaderMode::effectiveRange:
            return !among(effectiveRangeIgnores);
        case ReaderMode::lineEnd:
        case ReaderMode::firstRead:
            break;
    }
    return !among(otherTextIgnores);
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
