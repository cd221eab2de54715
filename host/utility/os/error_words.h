// What both platforms do to the system's words for an error.
#pragma once

#include <string>

namespace kutility {
namespace detail {

// `words` on one line: each run of line ends, tabs and blanks one blank, none at either end,
// no closing full stop; bytes that are no UTF-8 escaped.
std::string tidyErrorWords(const std::string& words);

}  // namespace detail
}  // namespace kutility
