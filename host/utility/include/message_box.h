// The platform's own way of showing an operator message.
#pragma once

#include "export.h"

namespace uibase {

// What AllMessageBox does when no handler is installed (Windows: a message box, shown without
// waiting for the operator; elsewhere the text in UTF-8 on stderr). `text` is in the host's
// code page (g_systemLanguageCode). A handler that only looks at the texts may pass them on.
UIBASE_API int showDefaultMessageBox(const char* text, unsigned type, unsigned flags);

}  // namespace uibase
