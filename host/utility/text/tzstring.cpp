#include "tzstring.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "textutil.h"

using textutil::isBlank;
using textutil::isDigit;
using textutil::isVisibleAscii;

std::string TZString::Trim(const std::string& text, const std::string& characters) {
    const std::size_t first = text.find_first_not_of(characters);
    if (first == std::string::npos) {
        return std::string();
    }
    const std::size_t last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

void TZString::Split(std::vector<std::string>& pieces, const std::string& text,
                     const std::string& separator, bool keepEmpty, bool trimPieces) {
    pieces.clear();
    auto take = [&](std::size_t begin, std::size_t end) {
        std::string piece = text.substr(begin, end - begin);
        if (trimPieces) {
            piece = Trim(piece, " \t");
        }
        if (keepEmpty || !piece.empty()) {
            pieces.push_back(std::move(piece));
        }
    };
    if (separator.empty()) {
        take(0, text.size());
        return;
    }
    std::size_t begin = 0;
    for (std::size_t at = text.find(separator); at != std::string::npos;
         at = text.find(separator, begin)) {
        take(begin, at);
        begin = at + separator.size();
    }
    take(begin, text.size());
}

std::string TZString::Format(const char* format, ...) {
    char small[128];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string result;
    if (needed < 0) {
        va_end(again);
        return result;
    }
    if (static_cast<std::size_t>(needed) < sizeof small) {
        result.assign(small, static_cast<std::size_t>(needed));
    } else {
        result.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(&result[0], result.size(), format, again);
        result.resize(static_cast<std::size_t>(needed));
    }
    va_end(again);
    return result;
}

int TZString::GetInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;  // wraps modulo 2^32, as the profile integers do
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = value * 10U + static_cast<std::uint32_t>(text[i] - '0');
    }
    if (negative) {
        value = 0U - value;
    }
    return static_cast<int>(value);
}

unsigned int TZString::GetUnsignedInt(const std::string& text) {
    constexpr unsigned int kPassOn = 0xFFFFFFFFU;
    if (text.empty()) {
        return 0;
    }
    std::uint64_t value = 0;
    bool digitsOnly = true;
    bool fits = true;
    for (const char c : text) {
        if (!isVisibleAscii(c)) {
            return 0;
        }
        if (!isDigit(c)) {
            digitsOnly = false;
        } else if (fits) {
            value = value * 10U + static_cast<std::uint64_t>(c - '0');
            fits = value <= 0xFFFFFFFFULL;
        }
    }
    return digitsOnly && fits ? static_cast<unsigned int>(value) : kPassOn;
}
