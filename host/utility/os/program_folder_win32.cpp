#include <windows.h>

#include <string>

#include "program_folder.h"
#include "wide_text.h"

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

std::string folderOf(HMODULE module) {
    std::wstring path = moduleFileName(module);
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return ".";
    }
    path.resize(slash);
    return utf8Text(path);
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

}  // namespace kutility
