#include "line_look.h"

namespace comid {

namespace {

int onesIn(unsigned byte) {
    int ones = 0;
    for (; byte != 0; byte &= byte - 1) {
        ++ones;
    }
    return ones;
}

// Whether each byte's top bit is its low seven bits' parity bit of this kind.
bool topBitIsParity(const std::string& bytes, kutility::Parity parity) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const int low = onesIn(byte & 0x7FU);
        const int expected = parity == kutility::Parity::even ? low % 2 : 1 - low % 2;
        if (static_cast<int>(byte >> 7U) != expected) {
            return false;
        }
    }
    return true;
}

}  // namespace

LineLook lookAt(const std::string& bytes) {
    LineLook look;
    // Fewer bytes fit either parity too often by chance (one in 2^n).
    if (bytes.size() < 8) {
        return look;
    }
    std::size_t high = 0;
    std::size_t zero = 0;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        high += byte >= 0x80 ? 1 : 0;
        zero += byte == 0x00 ? 1 : 0;
    }
    // Plain ASCII fits either parity's pattern only where no top bit is set: then it is no sign.
    if (high > 0) {
        for (const kutility::Parity parity : {kutility::Parity::even, kutility::Parity::odd}) {
            if (topBitIsParity(bytes, parity)) {
                look.sevenBitParity = parity;
                look.note = std::string("every byte's top bit is the ") +
                            (parity == kutility::Parity::even ? "even" : "odd") +
                            " parity of its other seven: a reader of seven data bits";
                return look;
            }
        }
    }
    const std::size_t unusual = high + zero;
    if (unusual * 3 >= bytes.size()) {
        look.garbled = true;
        look.note = std::to_string(unusual) + " of " + std::to_string(bytes.size()) +
                    " bytes are 00 or above 7F: that looks like a wrong line speed";
    }
    return look;
}

std::string sevenBits(const std::string& bytes) {
    std::string taken = bytes;
    for (char& c : taken) {
        c = static_cast<char>(static_cast<unsigned char>(c) & 0x7FU);
    }
    return taken;
}

}  // namespace comid
