#include "uid_decoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "read_limit.h"
#include "reader_mode.h"
#include "reader_settings.h"
#include "textutil.h"
#include "tzstring.h"
#include "uibase.h"

namespace comid {

namespace {

constexpr unsigned int kPassOn = 0xFFFFFFFFU;

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The message's text: its bytes up to the first zero byte.
std::string textOf(const MsgBuffer& message) {
    const auto length = static_cast<std::size_t>(receivedLength(message));
    const void* zero = std::memchr(message.data, '\0', length);
    return std::string(message.data,
                       zero != nullptr ? static_cast<const char*>(zero) - message.data : length);
}

// Appends one further read to the message; answers how many bytes it brought, or -1 when it
// brought nothing (answer below 1) or would carry the message past its data area: then the
// call fails rather than deliver a cut text.
int appendFurtherRead(MsgBuffer& message, ICommunicator& comm, int timeout,
                      const CardDeadline& deadline) {
    MsgBuffer further;
    if (deadline.read(comm, further, timeout) < 1) {
        return -1;
    }
    const int have = receivedLength(message);
    const int add = receivedLength(further);
    if (add > MsgBuffer::kCapacity - have) {
        return -1;
    }
    std::memcpy(message.data + have, further.data, static_cast<std::size_t>(add));
    message.length = have + add;
    return add;
}

bool isComplete(const std::string& text, const RecordRules& rules) {
    const auto length = static_cast<std::uint32_t>(text.size());
    const auto fixLength = static_cast<std::uint32_t>(rules.fixLength);
    return length >= static_cast<std::uint32_t>(rules.effBegin) &&
           (fixLength == 0 || length % fixLength == 0);
}

// Why a configured position does not hold its value (the character read as a signed 8-bit
// number); empty when every one does.
std::string positionsFailure(const std::string& text, const std::map<int, int>& posValues) {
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

// Effective-range path: the text completed by at most kMaxFurtherReads further reads.
std::string effectiveRangeText(MsgBuffer& message, const RecordRules& rules, ICommunicator& comm,
                               int timeout, const CardDeadline& deadline) {
    std::string text = textOf(message);
    for (int further = 0; further < kMaxFurtherReads; ++further) {
        if (text.empty() || isComplete(text, rules)) {
            break;
        }
        if (appendFurtherRead(message, comm, timeout, deadline) < 0) {
            return std::string();
        }
        text = textOf(message);
    }
    return text;
}

// Line-end path: the text completed until it ends with CR or LF.
std::string lineEndText(MsgBuffer& message, ICommunicator& comm, int timeout,
                        const CardDeadline& deadline) {
    std::string text = textOf(message);
    while (!text.empty() && text.back() != '\r' && text.back() != '\n') {
        // Behind a zero byte nothing is seen any more: no further read can bring the line end,
        // and reading on would swallow the cards that follow, for the same empty answer.
        if (text.size() < static_cast<std::size_t>(receivedLength(message))) {
            return std::string();
        }
        // A read that answers but brings no byte counts as bringing nothing: otherwise a
        // transport that keeps doing so would hold the loop forever.
        if (appendFurtherRead(message, comm, timeout, deadline) <= 0) {
            return std::string();
        }
        text = textOf(message);
    }
    return text;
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

std::string decodeText(MsgBuffer& message, const RecordRules& rules, ReaderMode mode,
                       ICommunicator& comm, int timeout, const CardDeadline& deadline,
                       std::string& why) {
    std::string text;
    switch (mode) {
        case ReaderMode::effectiveRange:
            text = effectiveRangeText(message, rules, comm, timeout, deadline);
            if (!text.empty()) {
                why = positionsFailure(text, rules.posValues);
            }
            break;
        case ReaderMode::lineEnd:
            text = lineEndText(message, comm, timeout, deadline);
            break;
        default:
            text = textOf(message);
            break;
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

int receivedLength(const MsgBuffer& message) {
    if (message.length < 0) {
        return 0;
    }
    return message.length < MsgBuffer::kCapacity ? message.length : MsgBuffer::kCapacity;
}

std::string formatUid(unsigned int number) {
    return TZString::Format("%010u", number);
}

std::string decodeMessage(MsgBuffer& message, const RecordRules& rules, ICommunicator& comm,
                          int timeout) {
    return decodeMessage(message, rules, comm, timeout, CardDeadline(rules, comm, timeout));
}

std::string decodeMessage(MsgBuffer& message, const RecordRules& rules, ICommunicator& comm,
                          int timeout, const CardDeadline& deadline) {
    std::string why;
    std::string uid;
    if (rules.maxLength != 0 && receivedLength(message) > rules.maxLength) {
        why = "message of " + std::to_string(receivedLength(message)) +
              " bytes is longer than max-length " + std::to_string(rules.maxLength);
    } else {
        const ReaderMode mode = readerMode(rules.maxLength, rules.fixLength, rules.effBegin,
                                           rules.effEnd, rules.endByEnter);
        bool bcd = false;
        if (mode == ReaderMode::binary && !readIsBcd(rules.section, bcd)) {
            why = "is-bcd cannot be read: the settings file is being written";
        } else if (mode == ReaderMode::binary) {
            // Read at every call, so the file can be changed while the reader runs.
            uid = decodeBinary(message, rules, bcd, why);
        } else {
            uid = decodeText(message, rules, mode, comm, timeout, deadline, why);
        }
    }
    // A message that gives no card says why to whoever watches the transports.
    kutility::TransportObserver* observer = kutility::transportObserver();
    if (uid.empty() && !why.empty() && observer != nullptr) {
        observer->dropped(comm, ("no card: " + why).c_str(),
                          static_cast<std::size_t>(receivedLength(message)));
    }
    return uid;
}

std::string readCard(const CardRequest& request, const RecordRules& rules,
                     std::vector<std::string>& results) {
    // Only a serial device is asked; a UDP reader sends on its own.
    if (request.comm != nullptr && !request.readCmd.empty() && request.serial) {
        sendComCmd(request.readCmd, *request.comm, false);
    }
    if (request.comm == nullptr) {
        return std::string();
    }
    // From here on the read, with all its further reads, keeps to one limit.
    const CardDeadline deadline(rules, *request.comm, request.timeout);
    MsgBuffer message;
    if (deadline.read(*request.comm, message, request.timeout) < 1) {
        return std::string();
    }
    std::string uid = decodeMessage(message, rules, *request.comm, request.timeout, deadline);
    if (!uid.empty()) {
        results.assign(10, std::string());
        results[4] = uid;
    }
    return uid;
}

}  // namespace comid
