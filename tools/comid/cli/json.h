// The little JSON comid writes: one object a line.
#pragma once

#include <string>
#include <vector>

namespace comid {

// A JSON string literal, quotes included, in UTF-8: control characters are escaped, and so is
// each byte that is no part of a UTF-8 character (as the code point of its value).
std::string jsonString(const std::string& text);
std::string jsonStringArray(const std::vector<std::string>& texts);

}  // namespace comid
