#include "sample_message.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "communicator.h"
#include "textutil.h"
#include "tzstring.h"
#include "uid_decoding.h"

namespace comid {

namespace {

// The card number as the reader expects to read it: decimal, or hex with hex-number, zero
// padded to `width` characters (its last `width` digits when it is longer).
std::string numberText(const FrameRules& frame, std::uint32_t card, std::size_t width) {
    const std::string digits = frame.hexNumber ? TZString::Format("%08X", card) : formatUid(card);
    if (digits.size() >= width) {
        return digits.substr(digits.size() - width);
    }
    return std::string(width - digits.size(), '0') + digits;
}

// The length a message needs for the check value and the given positions to fit in it.
long long lengthFor(const FrameRules& frame, const std::map<int, int>& values, long long length) {
    if (frame.check != FrameCheck::none && frame.checkAt >= 0) {
        length = std::max(length, frame.checkAt + (frame.checkHex ? 2LL : 1LL));
    }
    for (const auto& entry : values) {
        if (entry.first >= 0 && entry.first < MsgBuffer::kCapacity) {
            length = std::max<long long>(length, entry.first + 1LL);
        }
    }
    return std::min<long long>(length, MsgBuffer::kCapacity);
}

// Writes the check value that the covered bytes give, where the reader looks for it.
void placeCheck(const FrameRules& frame, std::string& message) {
    if (frame.check == FrameCheck::none || frame.checkFrom < 0 || frame.checkAt < frame.checkFrom) {
        return;
    }
    const auto from = static_cast<std::size_t>(frame.checkFrom);
    const auto at = static_cast<std::size_t>(frame.checkAt);
    const std::size_t width = frame.checkHex ? 2 : 1;
    if (at + width > message.size()) {
        return;
    }
    std::string covered;
    if (frame.checkHex) {
        for (std::size_t i = from; i + 2 <= at; i += 2) {
            const int high = textutil::hexDigit(message[i]);
            const int low = textutil::hexDigit(message[i + 1]);
            covered.push_back(static_cast<char>((high < 0 ? 0 : high) * 16 + (low < 0 ? 0 : low)));
        }
    } else {
        covered = message.substr(from, at - from);
    }
    const std::uint8_t value = checkValue(
        frame.check, reinterpret_cast<const unsigned char*>(covered.data()), covered.size());
    if (frame.checkHex) {
        message.replace(at, 2, TZString::Format("%02X", value));
    } else {
        message[at] = static_cast<char>(value);
    }
}

std::string binarySample(const ReaderSettings& config, std::uint32_t card) {
    const std::vector<int>& positions = config.positions.accepted;
    long long length = std::max(config.minLength, 1);
    for (const int position : positions) {
        if (position >= 0 && position < MsgBuffer::kCapacity) {
            length = std::max<long long>(length, position + 1LL);
        }
    }
    length = lengthFor(config.frame, config.frame.byteValues, length);
    std::string record(static_cast<std::size_t>(length), '\0');
    // Least significant part in the last position, moving forward.
    std::uint32_t rest = card;
    for (auto at = positions.rbegin(); at != positions.rend(); ++at) {
        if (*at < 0 || *at >= static_cast<int>(record.size())) {
            continue;
        }
        unsigned char byte = 0;
        if (config.isBcd != 0) {
            byte = static_cast<unsigned char>(((rest / 10U) % 10U) << 4U | (rest % 10U));
            rest /= 100U;
        } else {
            byte = static_cast<unsigned char>(rest & 0xFFU);
            rest >>= 8U;
        }
        record[static_cast<std::size_t>(*at)] = static_cast<char>(byte);
    }
    for (const auto& [position, value] : config.frame.byteValues) {
        if (position >= 0 && position < length) {
            record[static_cast<std::size_t>(position)] = static_cast<char>(value);
        }
    }
    placeCheck(config.frame, record);
    return record;
}

std::string effectiveRangeSample(const ReaderSettings& config, std::uint32_t card) {
    // 64-bit arithmetic: the settings may hold any 32-bit values.
    const long long begin = std::max(config.effBegin, 0);
    const long long width = config.effEnd > begin           ? config.effEnd - begin
                            : config.frame.numberLength > 0 ? config.frame.numberLength
                                                            : 10;
    long long length = lengthFor(config.frame, config.posValues, begin + width);
    if (config.fixLength > 0) {
        length = (length + config.fixLength - 1) / config.fixLength * config.fixLength;
    }
    length = std::min<long long>(length, MsgBuffer::kCapacity);
    std::string text(static_cast<std::size_t>(length), '0');
    const auto fit = static_cast<std::size_t>(std::min<long long>(10, width));
    const auto end = static_cast<std::size_t>(std::min(begin + width, length));
    if (end >= fit) {
        text.replace(end - fit, fit, numberText(config.frame, card, fit));
    }
    for (const auto& entry : config.posValues) {
        if (entry.first >= 0 && entry.first < length) {
            text[static_cast<std::size_t>(entry.first)] = static_cast<char>(entry.second);
        }
    }
    placeCheck(config.frame, text);
    return text;
}

// A text message of the first read or a line: the number, then the check where it stands.
std::string textSample(const ReaderSettings& config, std::uint32_t card, const char* lineEnd) {
    const FrameRules& frame = config.frame;
    const std::size_t width = frame.numberLength > 0 ? static_cast<std::size_t>(frame.numberLength)
                                                     : (frame.hexNumber ? 8 : 10);
    std::string text = numberText(frame, card, std::min<std::size_t>(width, 10));
    const auto length = static_cast<std::size_t>(lengthFor(frame, {}, 0));
    if (text.size() < length) {
        text.resize(length, '0');
    }
    placeCheck(frame, text);
    return text + lineEnd;
}

std::string messageFor(const ReaderSettings& config, std::uint32_t card) {
    switch (config.mode()) {
        case ReaderMode::binary:
            return binarySample(config, card);
        case ReaderMode::effectiveRange:
            return effectiveRangeSample(config, card);
        case ReaderMode::lineEnd:
            return textSample(config, card, "\r\n");
        case ReaderMode::firstRead:
            break;
    }
    return textSample(config, card, "");
}

}  // namespace

Sample sampleFor(const ReaderSettings& config, std::uint32_t card) {
    Sample sample{messageFor(config, card), std::string()};
    CardMessage message;
    message.firstRead = static_cast<int>(
        std::min(sample.message.size(), static_cast<std::size_t>(MsgBuffer::kCapacity)));
    message.bytes.length = message.firstRead;
    std::memcpy(message.bytes.data, sample.message.data(),
                static_cast<std::size_t>(message.firstRead));
    // The sample arrives whole: one that asks for a further read gets nothing from it.
    const RecordRules rules = config.rules();
    if (messageState(message, rules, 0) == MessageState::whole) {
        sample.uid = decode(message, rules, config.isBcd != 0).uid;
    }
    return sample;
}

}  // namespace comid
