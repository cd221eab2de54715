#include "card_formats.h"

#include "frame_rules.h"
#include "tzstring.h"
#include "uid_decoding.h"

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

// The version characters an EM-style reader sends before the tag.
constexpr unsigned kTagVersion = 0x0A;

// STX, two hex characters of version and eight of the tag, their XOR as two hex characters,
// the `tail`, ETX.
std::string emHexFrame(std::uint32_t card, const char* tail) {
    const std::string data = TZString::Format("%02X%08X", kTagVersion, card);
    unsigned char bytes[5] = {
        static_cast<unsigned char>(kTagVersion), static_cast<unsigned char>(card >> 24U),
        static_cast<unsigned char>(card >> 16U), static_cast<unsigned char>(card >> 8U),
        static_cast<unsigned char>(card)};
    const unsigned check = checkValue(FrameCheck::xorBytes, bytes, sizeof bytes);
    return "\x02" + data + TZString::Format("%02X", check) + tail + "\x03";
}

// AA, 08, the number big-endian, the XOR of those six bytes, 55.
std::string pollAnswer(std::uint32_t card) {
    std::string answer{'\xAA', '\x08'};
    for (int shift = 24; shift >= 0; shift -= 8) {
        answer.push_back(static_cast<char>((card >> shift) & 0xFFU));
    }
    answer.push_back(static_cast<char>(checkValue(
        FrameCheck::xorBytes, reinterpret_cast<const unsigned char*>(answer.data()), 6)));
    answer.push_back('\x55');
    return answer;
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
        case CardFormat::emHex:
            return "em-hex";
        case CardFormat::emHexCrLf:
            return "em-hex-crlf";
        case CardFormat::binaryPoll:
            return "binary-poll";
    }
    return "?";
}

const std::vector<CardFormat>& allFormats() {
    static const std::vector<CardFormat> formats{
        CardFormat::line, CardFormat::stx,   CardFormat::fixed,     CardFormat::binary,
        CardFormat::bcd,  CardFormat::emHex, CardFormat::emHexCrLf, CardFormat::binaryPoll};
    return formats;
}

std::vector<std::string> formatNames() {
    std::vector<std::string> names;
    for (const CardFormat format : allFormats()) {
        names.emplace_back(formatName(format));
    }
    return names;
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

bool binaryFormat(CardFormat format) {
    return format == CardFormat::binary || format == CardFormat::bcd ||
           format == CardFormat::binaryPoll;
}

std::uint32_t largestCard(CardFormat format) {
    return format == CardFormat::bcd ? 99999999U : 0xFFFFFFFEU;
}

std::string encodeCard(CardFormat format, std::uint32_t card) {
    std::string digits = expectedUid(card);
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
        case CardFormat::emHex:
            return emHexFrame(card, "");
        case CardFormat::emHexCrLf:
            return emHexFrame(card, "\r\n");
        case CardFormat::binaryPoll:
            return pollAnswer(card);
    }
    return std::string();
}

std::string expectedUid(std::uint32_t card) {
    return formatUid(card);
}

}  // namespace comid
