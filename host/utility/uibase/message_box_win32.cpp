#include "message_box_win32.h"

#include <atomic>
#include <string>

#include "message_box.h"
#include "translate.h"

namespace {

std::atomic<uibase::MessageBoxWFunction> g_show{nullptr};

struct PendingBox {
    std::wstring text;
    std::wstring caption;
    UINT type;
    HMODULE self;  // this library, held until the box is closed
};

// The text in UTF-16, decoded from the host's code page: MessageBoxA would take it in the
// ANSI code page, where a Chinese text on a Western system is nothing but question marks.
std::wstring wideText(const char* text, int codePage) {
    const UINT from = codePage > 3 && ::IsValidCodePage(static_cast<UINT>(codePage)) != 0
                          ? static_cast<UINT>(codePage)
                          : CP_ACP;
    if (text == nullptr) {
        return std::wstring();
    }
    const int length = ::MultiByteToWideChar(from, 0, text, -1, nullptr, 0);
    if (length <= 1) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(from, 0, text, -1, &wide[0], length);
    wide.resize(static_cast<std::size_t>(length - 1));  // the terminating zero
    return wide;
}

// The host program's file name, as the caption.
std::wstring programName() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path, length < MAX_PATH ? length : 0);
    const std::size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

DWORD WINAPI showBox(void* parameter) {
    PendingBox* box = static_cast<PendingBox*>(parameter);
    const uibase::MessageBoxWFunction replaced = g_show.load();
    const uibase::MessageBoxWFunction show = replaced != nullptr ? replaced : &::MessageBoxW;
    show(nullptr, box->text.c_str(), box->caption.c_str(), box->type | MB_SETFOREGROUND);
    HMODULE self = box->self;
    delete box;
    // The library may have been unloaded by everyone else while the box was open.
    ::FreeLibraryAndExitThread(self, 0);
    return 0;
}

}  // namespace

namespace uibase {

MessageBoxWFunction setMessageBoxWFunction(MessageBoxWFunction show) {
    return g_show.exchange(show);
}

// Shown from a thread of its own: the caller (a device's initialisation) must not wait for
// the operator.
int showDefaultMessageBox(const char* text, unsigned type, unsigned) {
    HMODULE self = nullptr;
    if (::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                             reinterpret_cast<const char*>(&showBox), &self) == 0) {
        return -1;
    }
    PendingBox* box =
        new PendingBox{wideText(text, g_systemLanguageCode), programName(), type, self};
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
