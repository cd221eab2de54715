#include "uid_decoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "reader_mode.h"
#include "textutil.h"
#include "tzstring.h"

namespace comid {

namespace {

constexpr unsigned int kPassOn = 0xFFFFFFFFU;

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The length of the message's text: its bytes up to the first zero byte.
std::size_t textLength(const MsgBuffer& message) {
    const auto length = static_cast<std::size_t>(receivedLength(message));
    const void* zero = std::memchr(message.data, '\0', length);
    return zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - message.data)
                           : length;
}

// The message's text: its bytes up to the first zero byte.
std::string textOf(const MsgBuffer& message) {
    return std::string(message.data, textLength(message));
}

// The limit applies to the first read alone, in both modes.
bool exceedsMaxLength(const CardMessage& message, const RecordRules& rules) {
    return rules.maxLength != 0 && message.firstRead > rules.maxLength;
}

// Why a configured position does not hold its value (the character read as a signed 8-bit
// number); empty when every one does.
std::string posValuesFailure(const std::string& text, const std::map<int, int>& posValues) {
    for (const auto& entry : posValues) {
        const auto position = static_cast<std::uint32_t>(entry.first);
        if (position >= text.size()) {
            return "text of " + std::to_string(text.size()) + " characters has no position " +
                   std::to_string(entry.first);
        }
        // The character as a signed byte: a configured -1 matches 0xFF.
        const int held =
            static_cast<signed char>(text[position]);  // NOLINT(bugprone-signed-char-misuse)
        if (held != entry.second) {
            return "position " + std::to_string(entry.first) + " holds " + std::to_string(held) +
                   ", not " + std::to_string(entry.second);
        }
    }
    return std::string();
}

// The part of the text from `begin` with `end - begin` characters, counts taken unsigned.
std::string effectiveRange(const std::string& text, int begin, int end) {
    const auto first = static_cast<std::uint32_t>(begin);
    if (first >= text.size()) {
        return std::string();
    }
    const std::uint32_t count = static_cast<std::uint32_t>(end) - first;
    return text.substr(first, count);
}

// The value of a hex card number: its last eight digits. False when it holds another
// character.
bool hexValue(const std::string& text, unsigned int& value) {
    value = 0;
    for (const char c : text) {
        const int digit = textutil::hexDigit(c);
        if (digit < 0) {
            return false;
        }
        value = (value << 4U) | static_cast<unsigned int>(digit);  // the top digits shift out
    }
    return true;
}

// A number becomes ten digits; a reader's own token is passed on; noise and zero give nothing.
std::string normalised(const std::string& text, const FrameRules& frame, std::string& why) {
    std::string trimmed = TZString::Trim(text, " \r\n\t");
    if (trimmed.empty()) {
        why = "no card number in the text";
        return std::string();
    }
    const auto length = static_cast<int>(trimmed.size());
    if ((frame.numberLength != 0 && length != frame.numberLength) ||
        (frame.numberMaxLength != 0 && length > frame.numberMaxLength)) {
        why = "card number of " + std::to_string(length) + " characters (number-length " +
              std::to_string(frame.numberLength) + ", number-max-length " +
              std::to_string(frame.numberMaxLength) + ")";
        return std::string();
    }
    unsigned int value = 0;
    if (frame.hexNumber) {
        if (!hexValue(trimmed, value)) {
            why = "card number is not hexadecimal";
            return std::string();
        }
        if (value == 0) {
            why = "card number is zero";
            return std::string();
        }
        return formatUid(value);
    }
    if (frame.decimalNumber &&
        !std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return textutil::isDigit(c); })) {
        why = "card number is not decimal";
        return std::string();
    }
    value = TZString::GetUnsignedInt(trimmed);
    if (value == 0) {
        why = "text is zero or no single token";
        return std::string();
    }
    if (value == kPassOn) {
        return trimmed;
    }
    return formatUid(value);
}

// Why a byte is no BCD pair of decimal digits; empty when it is.
std::string bcdFailure(unsigned char byte, int position) {
    if ((byte >> 4U) <= 9U && (byte & 0x0FU) <= 9U) {
        return std::string();
    }
    return "byte " + std::to_string(position) + " is " + TZString::Format("%02X", byte) +
           ", not two decimal digits";
}

// The bytes at the positions, most significant first, plain or BCD, as ten digits. Empty when
// the record is shorter than `minLength` or fails the frame rules.
std::string decodeBinary(const MsgBuffer& message, const RecordRules& rules, bool bcd,
                         std::string& why) {
    const int length = receivedLength(message);
    if (length < rules.minLength) {
        why = "record of " + std::to_string(length) + " bytes is shorter than min-length " +
              std::to_string(rules.minLength);
        return std::string();
    }
    const auto* record = reinterpret_cast<const unsigned char*>(message.data);
    const auto size = static_cast<std::size_t>(length);
    why = byteValuesFailure(rules.frame, record, size);
    if (why.empty()) {
        why = frameCheckFailure(rules.frame, record, size);
    }
    if (!why.empty()) {
        return std::string();
    }
    std::uint32_t number = 0;  // all arithmetic modulo 2^32
    for (const int position : rules.serialIndexes) {
        if (position < 0 || position >= MsgBuffer::kCapacity) {
            return std::string();  // refused at initialisation; never read outside the buffer
        }
        const unsigned char byte = record[position];
        if (bcd && rules.frame.strictBcd) {
            why = bcdFailure(byte, position);
            if (!why.empty()) {
                return std::string();
            }
        }
        number = bcd ? number * 100U + (byte >> 4U) * 10U + (byte & 0x0FU) : (number << 8U) | byte;
    }
    return formatUid(number);
}

std::string decodeText(const MsgBuffer& message, const RecordRules& rules, ReaderMode mode,
                       std::string& why) {
    std::string text = textOf(message);
    if (mode == ReaderMode::effectiveRange && !text.empty()) {
        why = posValuesFailure(text, rules.posValues);
    }
    if (why.empty() && !text.empty()) {
        why = frameCheckFailure(rules.frame, bytesOf(text), text.size());
    }
    if (!why.empty() || text.empty()) {
        return std::string();
    }
    if (mode == ReaderMode::effectiveRange) {
        text = effectiveRange(text, rules.effBegin, rules.effEnd);
    }
    return normalised(text, rules.frame, why);
}

}  // namespace

ReaderMode RecordRules::mode() const {
    return readerMode(maxLength, fixLength, effBegin, effEnd, endByEnter);
}

bool posValueCanMatch(int value) {
    return value >= -128 && value <= 127;
}

int receivedLength(const MsgBuffer& message) {
    if (message.length < 0) {
        return 0;
    }
    return message.length < MsgBuffer::kCapacity ? message.length : MsgBuffer::kCapacity;
}

std::string formatUid(unsigned int number) {
    return TZString::Format("%010u", number);
}

MessageState messageState(const CardMessage& message, const RecordRules& rules, int furtherReads) {
    const std::size_t length = textLength(message.bytes);
    if (length == 0 || exceedsMaxLength(message, rules)) {
        return MessageState::whole;
    }
    switch (rules.mode()) {
        case ReaderMode::effectiveRange:
            return furtherReads < kMaxFurtherReads &&
                           !isComplete(length, rules.effBegin, rules.fixLength)
                       ? MessageState::incomplete
                       : MessageState::whole;
        case ReaderMode::lineEnd: {
            const char last = message.bytes.data[length - 1];
            if (last == '\r' || last == '\n') {
                return MessageState::whole;
            }
            // Behind a zero byte nothing is seen any more: no further read can bring the line
            // end, and reading on would swallow the cards that follow, for the same empty answer.
            return length < static_cast<std::size_t>(receivedLength(message.bytes))
                       ? MessageState::cannotFinish
                       : MessageState::incomplete;
        }
        case ReaderMode::binary:
        case ReaderMode::firstRead:
            break;
    }
    return MessageState::whole;
}

bool needsBcdFlag(const CardMessage& message, const RecordRules& rules) {
    return rules.mode() == ReaderMode::binary && !exceedsMaxLength(message, rules);
}

Decoded decode(const CardMessage& message, const RecordRules& rules, bool bcd) {
    Decoded result;
    if (exceedsMaxLength(message, rules)) {
        result.why = "message of " + std::to_string(message.firstRead) +
                     " bytes is longer than max-length " + std::to_string(rules.maxLength);
        return result;
    }
    const ReaderMode mode = rules.mode();
    result.uid = mode == ReaderMode::binary ? decodeBinary(message.bytes, rules, bcd, result.why)
                                            : decodeText(message.bytes, rules, mode, result.why);
    return result;
}

}  // namespace comid
