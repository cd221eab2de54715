#include "uart_line.h"

#include <cstdint>
#include <vector>

namespace comid {

namespace {

using kutility::Parity;
using kutility::SerialSettings;
using kutility::StopBits;

// The parity bit that goes with `data` of `bits` bits.
int parityBit(unsigned data, int bits, Parity parity) {
    int ones = 0;
    for (int i = 0; i < bits; ++i) {
        ones += static_cast<int>((data >> static_cast<unsigned>(i)) & 1U);
    }
    switch (parity) {
        case Parity::even:
            return ones % 2;
        case Parity::odd:
            return 1 - ones % 2;
        case Parity::mark:
            return 1;
        default:
            return 0;
    }
}

// Stop bits in half bits: 1, 1.5 or 2 bit times.
int stopHalves(StopBits stop) {
    return stop == StopBits::one ? 2 : stop == StopBits::onePointFive ? 3 : 4;
}

// The sender's line, in half bits of its own bit time (1.5 stop bits need them): 0 low, 1 high.
std::vector<std::uint8_t> lineOf(const std::string& sent, const SerialSettings& sender) {
    std::vector<std::uint8_t> halves;
    const auto put = [&halves](int level, int count) {
        halves.insert(halves.end(), static_cast<std::size_t>(count),
                      static_cast<std::uint8_t>(level));
    };
    for (const char c : sent) {
        const unsigned data = static_cast<unsigned char>(c) & ((1U << sender.dataBits) - 1U);
        put(0, 2);  // the start bit
        for (int i = 0; i < sender.dataBits; ++i) {
            put(static_cast<int>((data >> static_cast<unsigned>(i)) & 1U), 2);
        }
        if (sender.parity != Parity::none) {
            put(parityBit(data, sender.dataBits, sender.parity), 2);
        }
        put(1, stopHalves(sender.stopBits));
    }
    return halves;
}

// Time counts in ticks of 1 / (4 x sender's baud x receiver's baud) seconds, so that half a
// sender bit (2 x receiver's baud ticks) and half a receiver bit (2 x sender's baud ticks) are
// whole numbers: a sample that falls on a bit's edge falls the same way on every machine.
class Receiver {
public:
    Receiver(const std::string& sent, const SerialSettings& sender, const SerialSettings& receiver,
             const ReceiverFlags& flags)
        : m_line(lineOf(sent, sender)),
          m_senderHalf(2 * static_cast<std::int64_t>(receiver.baud)),
          m_receiverHalf(2 * static_cast<std::int64_t>(sender.baud)),
          m_receiver(receiver),
          m_flags(flags) {}

    std::string run() {
        std::string taken;
        const std::int64_t bit = 2 * m_receiverHalf;
        std::int64_t t = 0;
        for (;;) {
            const std::int64_t edge = nextFallingEdge(t);
            if (edge < 0) {
                return taken;
            }
            // A start bit that is high again at its middle was a glitch: look on from there.
            if (level(edge + m_receiverHalf) != 0) {
                t = edge + m_receiverHalf;
                continue;
            }
            std::int64_t sample = edge + bit + m_receiverHalf;
            unsigned data = 0;
            for (int i = 0; i < m_receiver.dataBits; ++i, sample += bit) {
                data |= static_cast<unsigned>(level(sample)) << static_cast<unsigned>(i);
            }
            bool parityFailed = false;
            bool allLow = data == 0;
            if (m_receiver.parity != Parity::none) {
                const int parity = level(sample);
                allLow = allLow && parity == 0;
                parityFailed = parity != parityBit(data, m_receiver.dataBits, m_receiver.parity);
                sample += bit;
            }
            const bool framingFailed = level(sample) == 0;
            deliver(taken, data, framingFailed && allLow, framingFailed || parityFailed);
            t = sample;
        }
    }

private:
    // The line's level at tick `t` from the first start bit; idle (high) outside the bytes.
    int level(std::int64_t t) const {
        if (t < 0) {
            return 1;
        }
        const auto index = static_cast<std::size_t>(t / m_senderHalf);
        return index < m_line.size() ? m_line[index] : 1;
    }

    // The first tick at or after `from` when the line falls from high to low; -1 if never.
    std::int64_t nextFallingEdge(std::int64_t from) const {
        auto index = static_cast<std::size_t>((from + m_senderHalf - 1) / m_senderHalf);
        for (; index < m_line.size(); ++index) {
            const int before = index == 0 ? 1 : m_line[index - 1];
            if (before == 1 && m_line[index] == 0) {
                return static_cast<std::int64_t>(index) * m_senderHalf;
            }
        }
        return -1;
    }

    void deliver(std::string& taken, unsigned data, bool lineBreak, bool failed) const {
        const char byte = static_cast<char>(data);
        if (lineBreak) {
            if (!m_flags.ignoreBreak) {
                taken += '\0';
            }
            return;
        }
        if (!failed || !m_flags.checkParity) {
            taken += byte;
        } else if (m_flags.ignoreFailed) {
            return;
        } else if (m_flags.markFailed) {
            taken += "\xFF";
            taken += '\0';
            taken += byte;
        } else {
            taken += '\0';
        }
    }

    std::vector<std::uint8_t> m_line;
    std::int64_t m_senderHalf;    // ticks of half a sender bit
    std::int64_t m_receiverHalf;  // ticks of half a receiver bit
    const SerialSettings& m_receiver;
    ReceiverFlags m_flags;
};

}  // namespace

bool sameFraming(const SerialSettings& sender, const SerialSettings& receiver) {
    return sender.baud == receiver.baud && sender.dataBits == receiver.dataBits &&
           sender.parity == receiver.parity && sender.stopBits == receiver.stopBits;
}

std::string receivedThrough(const std::string& sent, const SerialSettings& sender,
                            const SerialSettings& receiver, const ReceiverFlags& flags) {
    if (sameFraming(sender, receiver)) {
        std::string taken = sent;
        const unsigned mask = (1U << receiver.dataBits) - 1U;
        for (char& c : taken) {
            c = static_cast<char>(static_cast<unsigned char>(c) & mask);
        }
        return taken;
    }
    return Receiver(sent, sender, receiver, flags).run();
}

}  // namespace comid
