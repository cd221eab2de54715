#include <windows.h>
// CommandLineToArgvW, after windows.h.
#include <shellapi.h>

#include "arguments.h"
#include "wide_text.h"

namespace comid {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(kutility::utf8Text(wide[i]));
    }
    ::LocalFree(wide);
    return arguments;
}

}  // namespace comid
