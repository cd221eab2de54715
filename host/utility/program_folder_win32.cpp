#include <windows.h>

#include "program_folder.h"

namespace kutility {

std::string programFolder() {
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n == MAX_PATH) {
        return ".";
    }
    const std::string program(path, n);
    const std::size_t slash = program.find_last_of("\\/");
    return slash == std::string::npos ? "." : program.substr(0, slash);
}

}  // namespace kutility
