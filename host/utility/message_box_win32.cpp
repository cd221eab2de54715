#include <windows.h>

#include <string>

#include "message_box.h"
#include "translate.h"

namespace {

struct PendingBox {
    std::string text;
    std::string caption;
    UINT type;
    HMODULE self;  // this library, held until the box is closed
};

// The host program's file name, as the caption.
std::string programName() {
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string full(path, length < MAX_PATH ? length : 0);
    const std::size_t slash = full.find_last_of("\\/");
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

DWORD WINAPI showBox(void* parameter) {
    PendingBox* box = static_cast<PendingBox*>(parameter);
    ::MessageBoxA(nullptr, box->text.c_str(), box->caption.c_str(), box->type | MB_SETFOREGROUND);
    HMODULE self = box->self;
    delete box;
    // The library may have been unloaded by everyone else while the box was open.
    ::FreeLibraryAndExitThread(self, 0);
    return 0;
}

}  // namespace

namespace uibase {

// Shown from a thread of its own: the caller (a device's initialisation) must not wait for
// the operator. MessageBoxA reads the ANSI code page, which need not be the host's.
int showDefaultMessageBox(const char* text, unsigned type, unsigned) {
    HMODULE self = nullptr;
    if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                             reinterpret_cast<const char*>(&showBox), &self) == 0) {
        return -1;
    }
    const int ansi = static_cast<int>(::GetACP());
    PendingBox* box = new PendingBox{
        ansi == g_systemLanguageCode ? std::string(text)
                                     : kutility::convertCodePage(text, g_systemLanguageCode, ansi),
        programName(), type, self};
    HANDLE thread = ::CreateThread(nullptr, 0, showBox, box, 0, nullptr);
    if (thread == nullptr) {
        delete box;
        ::FreeLibrary(self);
        return -1;
    }
    ::CloseHandle(thread);
    return 0;
}

}  // namespace uibase
