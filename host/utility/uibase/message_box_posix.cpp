#include <cstdio>
#include <string>

#include "message_box.h"
#include "translate.h"

namespace uibase {

// No desktop to show a box on: the operator reads stderr, in UTF-8.
int showDefaultMessageBox(const char* text, unsigned, unsigned) {
    const std::string shown = kutility::convertCodePage(
        text != nullptr ? text : "", g_systemLanguageCode, kutility::kCodePageUtf8);
    std::fprintf(stderr, "%s\n", shown.c_str());
    std::fflush(stderr);
    return 0;
}

}  // namespace uibase
