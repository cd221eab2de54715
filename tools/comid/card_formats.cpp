#include "card_formats.h"

#include "tzstring.h"

namespace comid {

namespace {

// Record layout of the binary kinds: STX, 00, length, four number bytes, ETX.
std::string binaryRecord(std::uint32_t number) {
    std::string record{'\x02', '\x00', '\x08'};
    for (int shift = 24; shift >= 0; shift -= 8) {
        record.push_back(static_cast<char>((number >> shift) & 0xFFU));
    }
    record.push_back('\x03');
    return record;
}

// Eight decimal digits packed two to a byte.
std::uint32_t packedBcd(std::uint32_t card) {
    std::uint32_t packed = 0;
    for (int digit = 0; digit < 8; ++digit) {
        packed |= (card % 10U) << (4 * digit);
        card /= 10U;
    }
    return packed;
}

}  // namespace

const char* formatName(CardFormat format) {
    switch (format) {
        case CardFormat::line:
            return "line";
        case CardFormat::stx:
            return "stx";
        case CardFormat::fixed:
            return "fixed";
        case CardFormat::binary:
            return "binary";
        case CardFormat::bcd:
            return "bcd";
    }
    return "?";
}

const std::vector<CardFormat>& allFormats() {
    static const std::vector<CardFormat> formats{
        CardFormat::line, CardFormat::stx, CardFormat::fixed, CardFormat::binary, CardFormat::bcd};
    return formats;
}

bool parseCardFormat(const std::string& name, CardFormat& format) {
    for (const CardFormat candidate : allFormats()) {
        if (name == formatName(candidate)) {
            format = candidate;
            return true;
        }
    }
    return false;
}

std::uint32_t largestCard(CardFormat format) {
    return format == CardFormat::bcd ? 99999999U : 0xFFFFFFFEU;
}

std::string encodeCard(CardFormat format, std::uint32_t card) {
    const std::string digits = expectedUid(card);
    switch (format) {
        case CardFormat::line:
            return digits + "\r\n";
        case CardFormat::stx:
            return "\x02" + digits + "\x03";
        case CardFormat::fixed:
            return digits;
        case CardFormat::binary:
            return binaryRecord(card);
        case CardFormat::bcd:
            return binaryRecord(packedBcd(card));
    }
    return std::string();
}

std::string expectedUid(std::uint32_t card) {
    return TZString::Format("%010u", card);
}

}  // namespace comid
