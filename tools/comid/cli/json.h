// The little JSON comid writes: one object a line.
#pragma once

#include <string>
#include <vector>

namespace comid {

// A JSON string literal, quotes included; bytes outside printable ASCII are escaped.
std::string jsonString(const std::string& text);
std::string jsonStringArray(const std::vector<std::string>& texts);

}  // namespace comid
