// Invariant checks of the fuzz targets: a broken one says what broke and stops the run, so
// libFuzzer keeps the input that shows it.
#pragma once

#include <cstdio>
#include <string>

namespace fuzzing {

[[noreturn]] inline void broken(const char* file, int line, const char* condition,
                                const std::string& detail) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    if (!detail.empty()) {
        std::fprintf(stderr, "  %s\n", detail.c_str());
    }
    std::fflush(stderr);
    __builtin_trap();
}

// A text with every byte outside printable ASCII written as \xHH, for the messages above.
inline std::string printable(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace fuzzing

#define FUZZ_CHECK(condition, detail)                                    \
    do {                                                                 \
        if (!(condition)) {                                              \
            ::fuzzing::broken(__FILE__, __LINE__, #condition, (detail)); \
        }                                                                \
    } while (false)
