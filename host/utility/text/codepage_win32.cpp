// Code pages on Windows: text passes through UTF-16 with the system's own tables.
#include <windows.h>

#include <algorithm>
#include <climits>

#include "codepage.h"

namespace kutility {
namespace detail {

namespace {

// 0 to 3 are the pseudo code pages CP_ACP, CP_OEMCP, CP_MACCP and CP_THREAD_ACP, which follow
// the system's settings: no host names its code page that way.
bool isKnownCodePage(int codePage) {
    return codePage > 3 && ::IsValidCodePage(static_cast<UINT>(codePage)) != 0;
}

// Converts with MB_ERR_INVALID_CHARS; false when the bytes hold something that does not
// decode. Code pages that take no flags at all are converted without them.
bool decodeStrictly(UINT codePage, const char* bytes, int count, std::wstring& wide) {
    DWORD flags = MB_ERR_INVALID_CHARS;
    int length = ::MultiByteToWideChar(codePage, flags, bytes, count, nullptr, 0);
    if (length == 0 && ::GetLastError() == ERROR_INVALID_FLAGS) {
        flags = 0;
        length = ::MultiByteToWideChar(codePage, flags, bytes, count, nullptr, 0);
    }
    if (length <= 0) {
        return false;
    }
    wide.resize(static_cast<std::size_t>(length));
    return ::MultiByteToWideChar(codePage, flags, bytes, count, &wide[0], length) == length;
}

// Each byte that does not start a character decoding on its own becomes one '?', as with
// iconv on POSIX: at each position the shortest piece that decodes is taken.
std::wstring decode(UINT codePage, const std::string& text) {
    std::wstring wide;
    if (text.size() <= static_cast<std::size_t>(INT_MAX) &&
        decodeStrictly(codePage, text.data(), static_cast<int>(text.size()), wide)) {
        return wide;  // the usual case: all of it is valid
    }
    CPINFO info;
    const int longest = ::GetCPInfo(codePage, &info) != 0 && info.MaxCharSize > 0
                            ? static_cast<int>(info.MaxCharSize)
                            : 4;
    wide.clear();
    std::wstring piece;
    std::size_t at = 0;
    while (at < text.size()) {
        const int left = static_cast<int>((std::min<std::size_t>)(text.size() - at, INT_MAX));
        int taken = 0;
        for (int n = 1; n <= longest && n <= left; ++n) {
            if (decodeStrictly(codePage, text.data() + at, n, piece)) {
                taken = n;
                break;
            }
        }
        if (taken == 0) {
            wide += L'?';
            at += 1;
        } else {
            wide += piece;
            at += static_cast<std::size_t>(taken);
        }
    }
    return wide;
}

// Characters the code page lacks become '?', never a look-alike ("best fit").
std::string encode(UINT codePage, const std::wstring& wide) {
    if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::string();
    }
    const int count = static_cast<int>(wide.size());
    // UTF-8 and GB18030 encode every character and take neither flags nor a default character.
    const bool complete = codePage == CP_UTF8 || codePage == 54936;
    DWORD flags = complete ? 0 : WC_NO_BEST_FIT_CHARS;
    const char* questionMark = complete ? nullptr : "?";
    int length = ::WideCharToMultiByte(codePage, flags, wide.data(), count, nullptr, 0,
                                       questionMark, nullptr);
    if (length == 0 && ::GetLastError() == ERROR_INVALID_FLAGS) {
        flags = 0;
        length = ::WideCharToMultiByte(codePage, flags, wide.data(), count, nullptr, 0,
                                       questionMark, nullptr);
    }
    if (length == 0 && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        questionMark = nullptr;  // code pages that refuse a default character
        length = ::WideCharToMultiByte(codePage, flags, wide.data(), count, nullptr, 0, nullptr,
                                       nullptr);
    }
    if (length <= 0) {
        return std::string();
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    length = ::WideCharToMultiByte(codePage, flags, wide.data(), count, &text[0], length,
                                   questionMark, nullptr);
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return text;
}

}  // namespace

int platformCodePage() {
    return static_cast<int>(::GetACP());
}

bool convertText(const std::string& text, int fromCodePage, int toCodePage,
                 std::string& converted) {
    if (!isKnownCodePage(fromCodePage) || !isKnownCodePage(toCodePage)) {
        return false;
    }
    converted =
        encode(static_cast<UINT>(toCodePage), decode(static_cast<UINT>(fromCodePage), text));
    return true;
}

}  // namespace detail
}  // namespace kutility
