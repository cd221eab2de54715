// Windows: UTF-16, the system's own texts, to and from UTF-8, the project's.
#pragma once

#include <string>

#include "export.h"

namespace kutility {

// What does not convert (bytes that are no UTF-8, lone surrogates) becomes U+FFFD.
KUTILITY_API std::wstring wideText(const std::string& utf8);
KUTILITY_API std::string utf8Text(const std::wstring& wide);
KUTILITY_API std::string utf8Text(const wchar_t* wide, std::size_t length);

}  // namespace kutility
