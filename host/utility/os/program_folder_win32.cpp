#include <windows.h>

#include <climits>
#include <string>

#include "program_folder.h"

namespace kutility {

namespace {

// The file name of a loaded module, however long.
std::wstring moduleFileName(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) {
            return std::wstring();
        }
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) {  // the longest path Windows has
            return std::wstring();
        }
        path.resize(path.size() * 2);
    }
}

// `wide` in the ANSI code page; false when a character has no place there.
bool toAnsi(const std::wstring& wide, std::string& ansi) {
    ansi.clear();
    if (wide.empty()) {
        return true;
    }
    const int count = static_cast<int>(wide.size());
    BOOL lossy = FALSE;
    const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), count,
                                             nullptr, 0, nullptr, &lossy);
    if (length <= 0 || lossy) {
        return false;
    }
    ansi.assign(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), count, &ansi[0], length,
                          nullptr, nullptr);
    return true;
}

// A path as the narrow (ANSI) file functions take it. One whose name the ANSI code page cannot
// hold is given by its short name, which it can; the name closest to it ("best fit") would
// be another file.
bool ansiPath(const std::wstring& path, std::string& ansi) {
    if (toAnsi(path, ansi)) {
        return true;
    }
    std::wstring shortName(path.size() + 1, L'\0');
    const DWORD n =
        ::GetShortPathNameW(path.c_str(), &shortName[0], static_cast<DWORD>(shortName.size()));
    if (n == 0 || n >= shortName.size()) {
        return false;
    }
    shortName.resize(n);
    return toAnsi(shortName, ansi);
}

std::string folderOf(HMODULE module) {
    std::wstring path = moduleFileName(module);
    const std::size_t slash = path.find_last_of(L"\\/");
    std::string folder;
    if (slash == std::wstring::npos) {
        return ".";
    }
    path.resize(slash);
    return ansiPath(path, folder) ? folder : ".";
}

}  // namespace

std::string programFolder() {
    return folderOf(nullptr);
}

std::string libraryFolder(const void* address) {
    HMODULE module = nullptr;
    if (::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<const wchar_t*>(address), &module) == 0) {
        return ".";
    }
    return folderOf(module);
}

bool narrowPath(const std::string& utf8, std::string& path) {
    path.clear();
    if (utf8.empty()) {
        return true;
    }
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    const int count = static_cast<int>(utf8.size());
    const int length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), count, nullptr, 0);
    if (length <= 0) {
        return false;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), count, &wide[0], length);
    return ansiPath(wide, path);
}

}  // namespace kutility
