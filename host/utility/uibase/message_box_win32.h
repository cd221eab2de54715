// The Windows message box behind AllMessageBox's default presentation.
#pragma once

#include <windows.h>

#include "export.h"

namespace uibase {

using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// Puts `show` in the place of MessageBoxW (nullptr: MessageBoxW again) and answers the one it
// replaces, so that a test sees exactly what the operator would, without a box that waits for
// someone to close it. `show` runs on a thread of its own, as the box does.
UIBASE_API MessageBoxWFunction setMessageBoxWFunction(MessageBoxWFunction show);

}  // namespace uibase
