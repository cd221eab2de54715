#include "textutil.h"

#include "tzstring.h"

namespace textutil {

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        c = lowerAscii(c);
    }
    return text;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::string trimmed(const std::string& text, const char* set) {
    return TZString::Trim(text, set);
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

bool parseDecimal(const std::string& text, long long max, long long& value) {
    if (text.empty()) {
        return false;
    }
    long long result = 0;
    for (const char c : text) {
        if (!isDigit(c)) {
            return false;
        }
        const int digit = c - '0';
        if (result > max / 10 || result * 10 > max - digit) {
            return false;
        }
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

std::string hexDump(const char* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (i != 0) {
            out.push_back(' ');
        }
        out.push_back(kDigits[byte >> 4U]);
        out.push_back(kDigits[byte & 0x0FU]);
    }
    return out;
}

std::string hexDump(const std::string& bytes) {
    return hexDump(bytes.data(), bytes.size());
}

}  // namespace textutil
