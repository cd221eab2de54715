// UTF-8, the one encoding of the project's texts: paths, reports, error texts, the C interface.
#pragma once

#include <cstddef>
#include <string>

#include "export.h"

namespace textutil {

// The length of the UTF-8 character that starts at `at` (1 to 4), or 0 when the bytes there are
// no character: a stray continuation byte, a sequence cut short, an overlong form, a surrogate
// or a value above U+10FFFF.
UTILITY_API std::size_t utf8CharLength(const std::string& text, std::size_t at);

// True when all of `text` is UTF-8.
UTILITY_API bool isUtf8(const std::string& text);

// `text` safe to put into a UTF-8 message: each byte that is no part of a UTF-8 character is
// written as \xNN (a Latin-1 file name on Linux shows as "Kasse \xDC").
UTILITY_API std::string escapedUtf8(const std::string& text);

}  // namespace textutil
