#include "frame_rules.h"

#include "communicator.h"
#include "textutil.h"
#include "tzstring.h"

namespace comid {

namespace {

std::string byteText(unsigned value) {
    return TZString::Format("%02X", value & 0xFFU);
}

// The byte a hex pair writes; -1 when either character is no hex digit.
int hexPair(const unsigned char* at) {
    const int high = textutil::hexDigit(static_cast<char>(at[0]));
    const int low = textutil::hexDigit(static_cast<char>(at[1]));
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

bool isFrameRuleKey(const KeyInfo& key) {
    for (const KeyInfo* rule :
         {&keys::check, &keys::checkFrom, &keys::checkAt, &keys::checkHex, &keys::byteValues,
          &keys::strictBcd, &keys::hexNumber, &keys::decimalNumber, &keys::numberLength,
          &keys::numberMaxLength}) {
        if (rule == &key) {
            return true;
        }
    }
    return false;
}

bool FrameRules::any() const {
    return check != FrameCheck::none || !byteValues.empty() || malformedByteValues != 0 ||
           strictBcd || hexNumber || decimalNumber || numberLength != 0 || numberMaxLength != 0;
}

bool parseFrameCheck(const std::string& name, FrameCheck& check) {
    const std::string lower = textutil::lowerAscii(textutil::trimmed(name));
    if (lower.empty() || lower == "none") {
        check = FrameCheck::none;
    } else if (lower == "xor") {
        check = FrameCheck::xorBytes;
    } else if (lower == "sum") {
        check = FrameCheck::sum;
    } else if (lower == "lrc") {
        check = FrameCheck::lrc;
    } else {
        return false;
    }
    return true;
}

const char* frameCheckName(FrameCheck check) {
    switch (check) {
        case FrameCheck::none:
            return "none";
        case FrameCheck::xorBytes:
            return "xor";
        case FrameCheck::sum:
            return "sum";
        case FrameCheck::lrc:
            return "lrc";
    }
    return "?";
}

std::uint8_t checkValue(FrameCheck check, const unsigned char* bytes, std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = check == FrameCheck::xorBytes ? value ^ bytes[i] : value + bytes[i];
    }
    if (check == FrameCheck::lrc) {
        value = 0U - value;
    }
    return static_cast<std::uint8_t>(value & 0xFFU);
}

std::string frameRulesProblem(const FrameRules& rules, const std::string& checkName) {
    FrameCheck parsed = FrameCheck::none;
    if (!parseFrameCheck(checkName, parsed)) {
        return "check \"" + checkName + "\" is not one of none, xor, sum, lrc";
    }
    if (rules.check != FrameCheck::none) {
        const int valueWidth = rules.checkHex ? 2 : 1;
        if (rules.checkFrom < 0 || rules.checkAt < rules.checkFrom ||
            rules.checkAt > MsgBuffer::kCapacity - valueWidth) {
            return "check-from " + std::to_string(rules.checkFrom) + " and check-at " +
                   std::to_string(rules.checkAt) +
                   " must give 0 <= check-from <= check-at, with the check value inside the "
                   "2048-byte message";
        }
        if (rules.checkHex && (rules.checkAt - rules.checkFrom) % 2 != 0) {
            return "with check-hex the covered characters are hex pairs: check-at minus "
                   "check-from must be even";
        }
    }
    if (rules.malformedByteValues != 0) {
        return std::to_string(rules.malformedByteValues) +
               " pair(s) of byte-values are malformed (use pos:value|...)";
    }
    for (const auto& [position, value] : rules.byteValues) {
        if (position < 0 || position >= MsgBuffer::kCapacity || value < 0 || value > 255) {
            return "byte-values " + std::to_string(position) + ":" + std::to_string(value) +
                   " needs a position 0 to 2047 and a byte 0 to 255";
        }
    }
    if (rules.hexNumber && rules.decimalNumber) {
        return "hex-number and decimal-number cannot both be set";
    }
    if (rules.numberLength < 0 || rules.numberMaxLength < 0) {
        return "number-length and number-max-length cannot be negative";
    }
    return std::string();
}

std::string frameCheckFailure(const FrameRules& rules, const unsigned char* frame,
                              std::size_t length) {
    if (rules.check == FrameCheck::none) {
        return std::string();
    }
    if (rules.checkFrom < 0 || rules.checkAt < 0) {
        return "the check's positions are negative";  // refused at initialisation
    }
    const auto from = static_cast<std::size_t>(rules.checkFrom);
    const auto at = static_cast<std::size_t>(rules.checkAt);
    const std::size_t valueWidth = rules.checkHex ? 2 : 1;
    if (at + valueWidth > length) {
        return "frame of " + std::to_string(length) + " bytes ends before its check value at " +
               std::to_string(at);
    }
    int expected = frame[at];
    std::uint8_t actual = 0;
    if (rules.checkHex) {
        expected = hexPair(frame + at);
        if (expected < 0) {
            return "frame holds no hex pair at position " + std::to_string(at);
        }
        unsigned char covered[MsgBuffer::kCapacity / 2];
        std::size_t count = 0;
        for (std::size_t i = from; i + 2 <= at; i += 2) {
            const int byte = hexPair(frame + i);
            if (byte < 0) {
                return "frame holds no hex pair at position " + std::to_string(i);
            }
            covered[count++] = static_cast<unsigned char>(byte);
        }
        actual = checkValue(rules.check, covered, count);
    } else {
        actual = checkValue(rules.check, frame + from, at > from ? at - from : 0);
    }
    if (actual == expected) {
        return std::string();
    }
    return std::string(frameCheckName(rules.check)) + " check failed: the frame gives " +
           byteText(actual) + ", its check value is " + byteText(static_cast<unsigned>(expected));
}

std::string byteValuesFailure(const FrameRules& rules, const unsigned char* record,
                              std::size_t length) {
    for (const auto& [position, value] : rules.byteValues) {
        const auto at = static_cast<std::size_t>(position);
        if (position < 0 || at >= length) {
            return "record of " + std::to_string(length) + " bytes has no byte at position " +
                   std::to_string(position);
        }
        if (record[at] != value) {
            return "byte " + std::to_string(position) + " is " + byteText(record[at]) + ", not " +
                   byteText(static_cast<unsigned>(value));
        }
    }
    return std::string();
}

}  // namespace comid
