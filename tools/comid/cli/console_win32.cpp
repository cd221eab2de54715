#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>

#include "console.h"

namespace comid {

namespace {

std::wstring utf16(const std::string& text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::wstring();
    }
    const int count = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), count, nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), count, &wide[0], length);
    return wide;
}

}  // namespace

int writeToConsole(std::FILE* out, const std::string& text) {
    // The C runtime gives its handles as integers.
    const auto handle = reinterpret_cast<HANDLE>(
        ::_get_osfhandle(::_fileno(out)));  // NOLINT(performance-no-int-to-ptr)
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || ::GetConsoleMode(handle, &mode) == 0) {
        return -1;
    }
    std::fflush(out);  // what was printed before comes first
    // A console: no conversion through its code page, which may lack the characters.
    const std::wstring wide = utf16(text);
    constexpr std::size_t kPiece = 8192;
    for (std::size_t at = 0; at < wide.size(); at += kPiece) {
        const std::size_t count = wide.size() - at < kPiece ? wide.size() - at : kPiece;
        DWORD written = 0;
        if (::WriteConsoleW(handle, wide.data() + at, static_cast<DWORD>(count), &written,
                            nullptr) == 0) {
            return EIO;
        }
    }
    return 0;
}

void writeText(std::FILE* out, const std::string& text) {
    if (writeToConsole(out, text) < 0) {
        std::fwrite(text.data(), 1, text.size(), out);  // redirected: UTF-8
        std::fflush(out);
    }
}

}  // namespace comid
