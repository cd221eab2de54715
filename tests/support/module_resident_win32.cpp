#include <windows.h>

#include "host_recorder.h"

namespace testing_support {

bool moduleResident(const std::string& path) {
    std::string native = path;
    for (char& c : native) {
        if (c == '/')
            c = '\\';
    }
    return ::GetModuleHandleA(native.c_str()) != nullptr;
}

}  // namespace testing_support
