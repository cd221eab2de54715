// Test names and messages show a card format by its name.
#pragma once

#include <ostream>

#include "card_formats.h"

namespace comid {

inline void PrintTo(CardFormat format, std::ostream* out) {
    *out << formatName(format);
}

}  // namespace comid
