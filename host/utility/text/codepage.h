// What each platform provides for code pages.
#pragma once

#include <string>

namespace kutility {
namespace detail {

// The code page a host on this platform uses unless it says otherwise.
int platformCodePage();

// Converts `text` from one code page to another, different one; bytes that do not convert
// become '?'. False, leaving `converted` alone, when either code page is unknown.
bool convertText(const std::string& text, int fromCodePage, int toCodePage, std::string& converted);

}  // namespace detail
}  // namespace kutility
