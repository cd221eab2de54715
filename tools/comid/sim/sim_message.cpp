#include "sim_message.h"

#include <map>

namespace comid {

namespace {

// Bytes of framing before and after the card number in each kind's message.
struct Frame {
    std::size_t head;
    std::size_t tail;
};

Frame frameOf(CardFormat format) {
    switch (format) {
        case CardFormat::line:
            return {0, 2};  // CR LF
        case CardFormat::stx:
            return {1, 1};  // STX ... ETX
        case CardFormat::fixed:
            return {0, 0};
        case CardFormat::binary:
        case CardFormat::bcd:
            return {3, 1};  // STX 00 length ... ETX
        case CardFormat::emHex:
            return {1, 3};  // STX ... check ETX
        case CardFormat::emHexCrLf:
            return {1, 5};  // STX ... check CR LF ETX
        case CardFormat::binaryPoll:
            return {2, 2};  // AA 08 ... check 55
    }
    return {0, 0};
}

// The message with its number repeated until the whole is kOversizeBytes long.
std::string stretched(CardFormat format, const std::string& message) {
    const Frame frame = frameOf(format);
    const std::string head = message.substr(0, frame.head);
    const std::string tail = message.substr(message.size() - frame.tail);
    const std::string number = message.substr(frame.head, message.size() - frame.head - frame.tail);
    std::string body;
    while (body.size() + head.size() + tail.size() < kOversizeBytes) {
        body += number;
    }
    body.resize(kOversizeBytes - head.size() - tail.size());
    return head + body + tail;
}

}  // namespace

std::string faultyMessage(CardFormat format, std::uint32_t card, const MessageFaults& faults,
                          std::mt19937& random) {
    std::string message = encodeCard(format, card);
    if (faults.oversize) {
        message = stretched(format, message);
    }
    if (faults.zeroByte) {
        message[message.size() / 2] = '\0';
    }
    if (faults.flip) {
        std::uniform_int_distribution<std::size_t> at(0, message.size() - 1);
        std::uniform_int_distribution<int> bit(0, 7);
        const std::size_t where = at(random);
        message[where] = static_cast<char>(message[where] ^ (1 << bit(random)));
    }
    if (faults.cut && message.size() > 1) {
        std::uniform_int_distribution<std::size_t> keep(1, message.size() - 1);
        message.resize(keep(random));
    }
    std::string garbage;
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < faults.garbage; ++i) {
        garbage.push_back(static_cast<char>(byte(random)));
    }
    return garbage + message;
}

std::vector<MessageFaults> MessageFaults::each() const {
    std::vector<MessageFaults> alone;
    MessageFaults one;
    if (garbage > 0) {
        one.garbage = garbage;
        alone.push_back(one);
        one = MessageFaults();
    }
    for (bool MessageFaults::*fault : {&MessageFaults::zeroByte, &MessageFaults::oversize,
                                       &MessageFaults::flip, &MessageFaults::cut}) {
        if (this->*fault) {
            one.*fault = true;
            alone.push_back(one);
            one = MessageFaults();
        }
    }
    return alone;
}

std::vector<Piece> cutWrite(const std::string& bytes, const WriteCuts& cuts) {
    // Cut positions and the pause at each; a stall that falls on a split adds to its pause.
    std::map<std::size_t, std::chrono::milliseconds> pauses;
    const std::size_t size = bytes.size();
    const std::size_t pieces =
        std::min(size, static_cast<std::size_t>(cuts.pieces > 1 ? cuts.pieces : 1));
    for (std::size_t i = 1; i < pieces; ++i) {
        pauses[i * size / pieces] += cuts.pause;
    }
    if (cuts.stall.count() > 0 && size > 1) {
        pauses[size / 2] += cuts.stall;
    }
    std::vector<Piece> result;
    std::size_t begin = 0;
    for (const auto& [at, pause] : pauses) {
        result.push_back({bytes.substr(begin, at - begin), pause});
        begin = at;
    }
    result.push_back({bytes.substr(begin), std::chrono::milliseconds{0}});
    return result;
}

std::uint32_t smallestCard(CardFormat format) {
    return binaryFormat(format) ? 0U : 1U;
}

std::uint32_t randomCard(CardFormat format, std::mt19937& random) {
    std::uniform_int_distribution<std::uint32_t> card(smallestCard(format), largestCard(format));
    return card(random);
}

}  // namespace comid
