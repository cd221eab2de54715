#include <windows.h>

#include <string>

#include "module_library.h"
#include "os_error_text.h"
#include "wide_text.h"

namespace {

// The system's text for an error code; some texts name the file as "%1".
std::string systemMessage(DWORD code, const std::string& file) {
    std::string message = kutility::osErrorText(static_cast<int>(code));
    for (std::size_t at = message.find("%1"); at != std::string::npos;
         at = message.find("%1", at + file.size())) {
        message.replace(at, 2, file);
    }
    return message;
}

bool hasFolder(const std::wstring& path) {
    return path.find(L'\\') != std::wstring::npos;
}

}  // namespace

namespace hardware {

std::string libraryFileName(const std::string& key) {
    return key + ".dll";
}

// `path` is UTF-8, loaded by its UTF-16 form: a folder of any name, whatever the code page.
void* openLibrary(const std::string& path, std::string& error) {
    std::wstring native = kutility::wideText(path);
    for (wchar_t& c : native) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    // A module in a folder of its own finds the DLLs beside it first, as with $ORIGIN on ELF;
    // that search needs an absolute path.
    DWORD flags = 0;
    if (hasFolder(native)) {
        std::wstring full(MAX_PATH, L'\0');
        DWORD length =
            ::GetFullPathNameW(native.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
        if (length >= full.size()) {
            full.resize(length);
            length = ::GetFullPathNameW(native.c_str(), static_cast<DWORD>(full.size()), &full[0],
                                        nullptr);
        }
        if (length != 0 && length < full.size()) {
            full.resize(length);
            native = full;
            flags = LOAD_WITH_ALTERED_SEARCH_PATH;
        }
    }
    // The caller reports the failure; no loader dialog may stop the host.
    DWORD previousMode = 0;
    const bool modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode) != 0;
    HMODULE module = ::LoadLibraryExW(native.c_str(), nullptr, flags);
    const DWORD code = module == nullptr ? ::GetLastError() : 0;
    if (modeSet) {
        ::SetThreadErrorMode(previousMode, nullptr);
    }
    if (module == nullptr) {
        error = path + ": " + systemMessage(code, path);
    }
    return reinterpret_cast<void*>(module);
}

bool closeLibrary(void* handle, std::string& error) {
    if (::FreeLibrary(reinterpret_cast<HMODULE>(handle)) == 0) {
        error = "cannot unload the module: " + systemMessage(::GetLastError(), "the module");
        return false;
    }
    return true;
}

}  // namespace hardware
