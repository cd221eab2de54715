#include <windows.h>

#include <string>

#include "module_library.h"

namespace {

// The system's text for an error code, without the line end it carries; some texts name the
// file as "%1".
std::string systemMessage(DWORD code, const std::string& file) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length != 0 && text != nullptr ? std::string(text, length) : "";
    ::LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    if (message.empty()) {
        message = "system error";
    }
    for (std::size_t at = message.find("%1"); at != std::string::npos;
         at = message.find("%1", at + file.size())) {
        message.replace(at, 2, file);
    }
    return message + " (error " + std::to_string(code) + ")";
}

bool hasFolder(const std::string& path) {
    return path.find('\\') != std::string::npos;
}

}  // namespace

namespace hardware {

std::string libraryFileName(const std::string& key) {
    return key + ".dll";
}

void* openLibrary(const std::string& path, std::string& error) {
    std::string native = path;
    for (char& c : native) {
        if (c == '/') {
            c = '\\';
        }
    }
    // A module in a folder of its own finds the DLLs beside it first, as with $ORIGIN on ELF;
    // that search needs an absolute path.
    DWORD flags = 0;
    if (hasFolder(native)) {
        char full[MAX_PATH];
        const DWORD length = ::GetFullPathNameA(native.c_str(), MAX_PATH, full, nullptr);
        if (length != 0 && length < MAX_PATH) {
            native.assign(full, length);
            flags = LOAD_WITH_ALTERED_SEARCH_PATH;
        }
    }
    // The caller reports the failure; no loader dialog may stop the host.
    DWORD previousMode = 0;
    const bool modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode) != 0;
    HMODULE module = ::LoadLibraryExA(native.c_str(), nullptr, flags);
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
