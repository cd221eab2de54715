#include <windows.h>

#include <climits>

#include "wide_text.h"

namespace kutility {

std::wstring wideText(const std::string& utf8) {
    if (utf8.empty() || utf8.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::wstring();
    }
    const int count = static_cast<int>(utf8.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), count, nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), count, &wide[0], length);
    return wide;
}

std::string utf8Text(const wchar_t* wide, std::size_t length) {
    if (wide == nullptr || length == 0 || length > static_cast<std::size_t>(INT_MAX)) {
        return std::string();
    }
    const int count = static_cast<int>(length);
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return std::string();
    }
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, count, &utf8[0], size, nullptr, nullptr);
    return utf8;
}

std::string utf8Text(const std::wstring& wide) {
    return utf8Text(wide.data(), wide.size());
}

}  // namespace kutility
