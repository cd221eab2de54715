#include "sample_message.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "communicator.h"
#include "uid_decoding.h"

namespace comid {

namespace {

// The sample arrives whole: a further read brings nothing.
class WholeMessage : public ICommunicator {
public:
    int open(const std::string&, const std::string&) override { return 0; }
    int close() override { return 0; }
    int write(const char*, int count) override { return count; }
    int read(MsgBuffer&, int) override { return 0; }
    void discardInput() override {}
    bool isOpen() const override { return true; }
};

std::string binarySample(const ReaderSettings& config, std::uint32_t card) {
    const std::vector<int>& positions = config.positions.accepted;
    int length = std::max(config.minLength, 1);
    for (const int position : positions) {
        if (position >= 0 && position < MsgBuffer::kCapacity) {
            length = std::max(length, position + 1);
        }
    }
    std::string record(static_cast<std::size_t>(std::min(length, MsgBuffer::kCapacity)), '\0');
    // Least significant part in the last position, moving forward.
    std::uint32_t rest = card;
    for (auto at = positions.rbegin(); at != positions.rend(); ++at) {
        if (*at < 0 || *at >= static_cast<int>(record.size()))
            continue;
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
    return record;
}

std::string effectiveRangeSample(const ReaderSettings& config, std::uint32_t card) {
    // 64-bit arithmetic: the settings may hold any 32-bit values.
    const long long begin = std::max(config.effBegin, 0);
    const long long width = config.effEnd > begin ? config.effEnd - begin : 10;
    long long length = begin + width;
    for (const auto& entry : config.posValues) {
        if (entry.first >= 0 && entry.first < MsgBuffer::kCapacity) {
            length = std::max<long long>(length, entry.first + 1LL);
        }
    }
    if (config.fixLength > 0) {
        length = (length + config.fixLength - 1) / config.fixLength * config.fixLength;
    }
    length = std::min<long long>(length, MsgBuffer::kCapacity);
    std::string text(static_cast<std::size_t>(length), '0');
    const std::string digits = formatUid(card);
    const auto fit = static_cast<std::size_t>(std::min<long long>(10, width));
    const auto end = static_cast<std::size_t>(std::min(begin + width, length));
    if (end >= fit) {
        text.replace(end - fit, fit, digits.substr(digits.size() - fit));
    }
    for (const auto& entry : config.posValues) {
        if (entry.first >= 0 && entry.first < length) {
            text[static_cast<std::size_t>(entry.first)] = static_cast<char>(entry.second);
        }
    }
    return text;
}

std::string messageFor(const ReaderSettings& config, std::uint32_t card) {
    switch (config.mode()) {
        case ReaderMode::binary:
            return binarySample(config, card);
        case ReaderMode::effectiveRange:
            return effectiveRangeSample(config, card);
        case ReaderMode::lineEnd:
            return formatUid(card) + "\r\n";
        case ReaderMode::firstRead:
            break;
    }
    return formatUid(card);
}

}  // namespace

Sample sampleFor(const ReaderSettings& config, std::uint32_t card) {
    Sample sample{messageFor(config, card), std::string()};
    MsgBuffer message;
    message.length = static_cast<int>(
        std::min(sample.message.size(), static_cast<std::size_t>(MsgBuffer::kCapacity)));
    std::memcpy(message.data, sample.message.data(), static_cast<std::size_t>(message.length));
    WholeMessage input;
    sample.uid = decodeMessage(message, config.rules(), input, config.timeout);
    return sample;
}

}  // namespace comid
