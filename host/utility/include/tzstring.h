// Text operations of the `utility` library.
#pragma once

#include <string>
#include <vector>

#include "export.h"

#if defined(__GNUC__)
#define TZSTRING_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TZSTRING_PRINTF(fmt, args)
#endif

class UTILITY_API TZString {
public:
    TZString() = delete;

    // `text` without the characters of `characters` at either end.
    static std::string Trim(const std::string& text, const std::string& characters);

    // Replaces the content of `pieces` with the pieces of `text` between occurrences of
    // `separator`. `keepEmpty` keeps empty pieces; `trimPieces` trims blanks off each piece.
    static void Split(std::vector<std::string>& pieces, const std::string& text,
                      const std::string& separator, bool keepEmpty, bool trimPieces);

    // printf into a string of any length.
    static std::string Format(const char* format, ...) TZSTRING_PRINTF(1, 2);

    // Leading blanks, an optional sign, decimal digits up to the first other character,
    // modulo 2^32; a text with no digits is 0.
    static int GetInt(const std::string& text);

    // The value when the whole text is decimal digits that fit 32 bits. 0xFFFFFFFF for any
    // other single token of printable ASCII (a reader's own identifier format: hex, letters,
    // longer numbers), so it is passed on unchanged. 0 for anything else (empty, blanks or
    // control characters inside, bytes of 0x80 and above), so noise is dropped.
    static unsigned int GetUnsignedInt(const std::string& text);
};
