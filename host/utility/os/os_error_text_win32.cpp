#include <windows.h>

#include "error_words.h"
#include "os_error_text.h"
#include "wide_text.h"

namespace kutility {

// Asked for in UTF-16: the ANSI form would be in the system's code page (GBK on a Chinese
// system). The C++ library's own words for a Windows code are the C runtime's errno texts,
// wrong for most codes ("Unknown error").
std::string osErrorText(int code) {
    wchar_t* wide = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    const std::string words =
        length > 0 && wide != nullptr ? detail::tidyErrorWords(utf8Text(wide, length)) : "";
    ::LocalFree(wide);
    const std::string number = std::to_string(static_cast<unsigned long>(static_cast<DWORD>(code)));
    return words.empty() ? "system error " + number : words + " (error " + number + ")";
}

}  // namespace kutility
