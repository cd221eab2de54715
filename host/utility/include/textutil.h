// Small character and text helpers shared by every library and program of the project, so
// that each rule (what a blank is, how a hex digit reads, how bytes are shown) has one home.
// ASCII only: the texts they look at are settings, port names and device bytes.
#pragma once

#include <cstddef>
#include <string>

#include "export.h"

namespace textutil {

// The sets handed to TZString::Trim.
constexpr const char* kBlanks = " \t";
constexpr const char* kWhitespace = " \t\r\n";

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Space or tab: what separates words on a settings line.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
// Blanks and line ends.
inline bool isWhitespace(char c) {
    return isBlank(c) || c == '\r' || c == '\n';
}
// One visible ASCII character: no blank, no control character, no byte of 0x80 and above.
inline bool isVisibleAscii(char c) {
    return c >= 0x21 && c <= 0x7E;
}
inline char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// The value of one hexadecimal digit (either case), or -1.
inline int hexDigit(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    const char lower = lowerAscii(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

UTILITY_API std::string lowerAscii(std::string text);
UTILITY_API bool equalsIgnoreCase(const std::string& a, const std::string& b);
// `text` without blanks (or the characters of `set`) at either end.
UTILITY_API std::string trimmed(const std::string& text, const char* set = kBlanks);

// A number of decimal digits only, at most `max`: no sign, no blank, no overflow.
UTILITY_API bool parseDecimal(const std::string& text, long long max, long long& value);

// `text` in double quotes, as a message names a value: "COM1".
UTILITY_API std::string quoted(const std::string& text);

// "02 30 31": upper-case hex bytes separated by single blanks.
UTILITY_API std::string hexDump(const char* bytes, std::size_t count);
UTILITY_API std::string hexDump(const std::string& bytes);

}  // namespace textutil
