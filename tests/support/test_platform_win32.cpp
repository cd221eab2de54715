#include <windows.h>

#include "test_platform.h"

namespace testing_support {

int defaultHostCodePage() {
    return static_cast<int>(::GetACP());
}

bool runningUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace testing_support
