#include "sample_message.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "communicator.h"
#include "tzstring.h"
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

std::vector<int> positionsOf(const std::string& serials) {
    std::vector<std::string> pieces;
    TZString::Split(pieces, serials, "|", false, false);
    std::vector<int> positions;
    for (const std::string& piece : pieces) {
        positions.push_back(TZString::GetInt(piece));
    }
    return positions;
}

std::string binarySample(const ReaderConfig& config, std::uint32_t card) {
    const std::vector<int> positions = positionsOf(config.numberSerials);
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

std::string effectiveRangeSample(const ReaderConfig& config, std::uint32_t card) {
    const int begin = std::max(config.effBegin, 0);
    const int width = config.effEnd > begin ? config.effEnd - begin : 10;
    int length = begin + width;
    for (const auto& entry : config.posValues) {
        if (entry.first >= 0 && entry.first < MsgBuffer::kCapacity) {
            length = std::max(length, entry.first + 1);
        }
    }
    if (config.fixLength > 0) {
        length = (length + config.fixLength - 1) / config.fixLength * config.fixLength;
    }
    length = std::min(length, MsgBuffer::kCapacity);
    std::string text(static_cast<std::size_t>(length), '0');
    const std::string digits = TZString::Format("%010u", card);
    const std::size_t fit = std::min(digits.size(), static_cast<std::size_t>(width));
    const std::size_t end = std::min(static_cast<std::size_t>(begin + width), text.size());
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

std::string messageFor(const ReaderConfig& config, std::uint32_t card) {
    if (config.binaryMode()) {
        return binarySample(config, card);
    }
    if (config.effectiveRangePath()) {
        return effectiveRangeSample(config, card);
    }
    const std::string digits = TZString::Format("%010u", card);
    return config.endByEnter != 0 ? digits + "\r\n" : digits;
}

}  // namespace

Sample sampleFor(const ReaderConfig& config, std::uint32_t card) {
    Sample sample{messageFor(config, card), std::string()};
    MsgBuffer message;
    message.length = static_cast<int>(
        std::min(sample.message.size(), static_cast<std::size_t>(MsgBuffer::kCapacity)));
    std::memcpy(message.data, sample.message.data(), static_cast<std::size_t>(message.length));
    if (config.maxLength != 0 && message.length > config.maxLength) {
        return sample;  // longer than max-length: refused before decoding
    }
    if (config.binaryMode()) {
        std::vector<int> positions = positionsOf(config.numberSerials);
        sample.uid = decodeBinary(message, config.minLength, positions, config.isBcd != 0);
    } else {
        WholeMessage input;
        const TextFraming framing{config.effBegin, config.effEnd, config.fixLength,
                                  config.endByEnter, config.posValues};
        sample.uid = decodeText(message, framing, input, config.timeout);
    }
    return sample;
}

}  // namespace comid
