#include "uid_decoding.h"

#include <cstdint>
#include <cstring>

#include "reader_mode.h"
#include "reader_settings.h"
#include "tzstring.h"
#include "uibase.h"

namespace comid {

namespace {

constexpr unsigned int kPassOn = 0xFFFFFFFFU;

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
int appendFurtherRead(MsgBuffer& message, ICommunicator& comm, int timeout) {
    MsgBuffer further;
    if (comm.read(further, timeout) < 1) {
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

bool isComplete(const std::string& text, const RecordRules& framing) {
    const auto length = static_cast<std::uint32_t>(text.size());
    const auto fixLength = static_cast<std::uint32_t>(framing.fixLength);
    return length >= static_cast<std::uint32_t>(framing.effBegin) &&
           (fixLength == 0 || length % fixLength == 0);
}

// Every configured position holds its value, the character read as a signed 8-bit number.
bool positionsMatch(const std::string& text, const std::map<int, int>& posValues) {
    for (const auto& entry : posValues) {
        const auto position = static_cast<std::uint32_t>(entry.first);
        if (position >= text.size() ||
            static_cast<int>(static_cast<signed char>(text[position])) != entry.second) {
            return false;
        }
    }
    return true;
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

// Effective-range path: complete the message, check its fixed positions, cut its range.
std::string effectiveRangeText(MsgBuffer& message, const RecordRules& framing, ICommunicator& comm,
                               int timeout) {
    std::string text = textOf(message);
    for (int further = 0; further < kMaxFurtherReads; ++further) {
        if (text.empty() || isComplete(text, framing)) {
            break;
        }
        if (appendFurtherRead(message, comm, timeout) < 0) {
            return std::string();
        }
        text = textOf(message);
    }
    if (!positionsMatch(text, framing.posValues)) {
        return std::string();
    }
    return effectiveRange(text, framing.effBegin, framing.effEnd);
}

// Line-end path: complete the message until it ends with CR or LF.
std::string lineEndText(MsgBuffer& message, ICommunicator& comm, int timeout) {
    std::string text = textOf(message);
    while (!text.empty() && text.back() != '\r' && text.back() != '\n') {
        // Behind a zero byte nothing is seen any more: no further read can bring the line end,
        // and reading on would swallow the cards that follow, for the same empty answer.
        if (text.size() < static_cast<std::size_t>(receivedLength(message))) {
            return std::string();
        }
        // A read that answers but brings no byte counts as bringing nothing: otherwise a
        // transport that keeps doing so would hold the loop forever.
        if (appendFurtherRead(message, comm, timeout) <= 0) {
            return std::string();
        }
        text = textOf(message);
    }
    return text;
}

// A number becomes ten digits; a reader's own token is passed on; noise and zero give nothing.
std::string normalised(const std::string& text) {
    std::string trimmed = TZString::Trim(text, " \r\n\t");
    if (trimmed.empty()) {
        return std::string();
    }
    const unsigned int value = TZString::GetUnsignedInt(trimmed);
    if (value == 0) {
        return std::string();
    }
    if (value == kPassOn) {
        return trimmed;
    }
    return formatUid(value);
}

// The bytes at the positions, most significant first, plain or BCD, as ten digits. Empty when
// the record is shorter than `minLength`.
std::string decodeBinary(const MsgBuffer& message, int minLength, const std::vector<int>& positions,
                         bool bcd) {
    if (receivedLength(message) < minLength) {
        return std::string();
    }
    std::uint32_t number = 0;  // all arithmetic modulo 2^32
    for (const int position : positions) {
        if (position < 0 || position >= MsgBuffer::kCapacity) {
            return std::string();  // refused at initialisation; never read outside the buffer
        }
        const auto byte = static_cast<unsigned char>(message.data[position]);
        number = bcd ? number * 100U + (byte >> 4U) * 10U + (byte & 0x0FU) : (number << 8U) | byte;
    }
    return formatUid(number);
}

std::string decodeText(MsgBuffer& message, const RecordRules& rules, ICommunicator& comm,
                       int timeout) {
    switch (readerMode(rules.maxLength, rules.fixLength, rules.effBegin, rules.effEnd,
                       rules.endByEnter)) {
        case ReaderMode::effectiveRange:
            return normalised(effectiveRangeText(message, rules, comm, timeout));
        case ReaderMode::lineEnd:
            return normalised(lineEndText(message, comm, timeout));
        default:
            return normalised(textOf(message));
    }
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
    if (rules.maxLength != 0 && receivedLength(message) > rules.maxLength) {
        return std::string();
    }
    if (readerMode(rules.maxLength, rules.fixLength, rules.effBegin, rules.effEnd,
                   rules.endByEnter) == ReaderMode::binary) {
        // Read at every call, so the file can be changed while the reader runs.
        const bool bcd = readIsBcd(rules.section);
        return decodeBinary(message, rules.minLength, rules.serialIndexes, bcd);
    }
    return decodeText(message, rules, comm, timeout);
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
    MsgBuffer message;
    if (request.comm->read(message, request.timeout) < 1) {
        return std::string();
    }
    std::string uid = decodeMessage(message, rules, *request.comm, request.timeout);
    if (!uid.empty()) {
        results.assign(10, std::string());
        results[4] = uid;
    }
    return uid;
}

}  // namespace comid
