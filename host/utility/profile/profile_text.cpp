#include "profile_text.h"

#include <cstdint>

namespace kutility {
namespace detail {

namespace {

void appendUtf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

bool decodeUtf16(const std::string& bytes, std::string& text) {
    const auto byte = [&bytes](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    if (bytes.size() < 2) {
        return false;
    }
    bool bigEndian = false;
    if (byte(0) == 0xFE && byte(1) == 0xFF) {
        bigEndian = true;
    } else if (!(byte(0) == 0xFF && byte(1) == 0xFE)) {
        return false;
    }
    const auto unit = [&](std::size_t at) {
        return bigEndian ? static_cast<std::uint32_t>(byte(at) << 8U | byte(at + 1))
                         : static_cast<std::uint32_t>(byte(at + 1) << 8U | byte(at));
    };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
        const std::uint32_t first = unit(at);
        if (first >= 0xD800 && first <= 0xDBFF && at + 3 < bytes.size()) {
            const std::uint32_t second = unit(at + 2);
            if (second >= 0xDC00 && second <= 0xDFFF) {
                appendUtf8(0x10000 + ((first - 0xD800) << 10U) + (second - 0xDC00), out);
                at += 2;
                continue;
            }
        }
        // An unpaired surrogate is no character: the replacement character stands for it, as
        // in the UTF-8 that Windows' own reading gives.
        if (first >= 0xD800 && first <= 0xDFFF) {
            appendUtf8(0xFFFD, out);
        } else {
            appendUtf8(first, out);
        }
    }
    text = std::move(out);
    return true;
}

}  // namespace detail
}  // namespace kutility
