#include <dlfcn.h>

#include "host_recorder.h"

namespace testing_support {

bool moduleResident(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    ::dlclose(handle);
    return true;
}

}  // namespace testing_support
