#include <dlfcn.h>

#include "module_library.h"

namespace hardware {

std::string libraryFileName(const std::string& key) {
    return key + ".so";
}

void* openLibrary(const std::string& path, std::string& error) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        error = reason != nullptr ? reason : "cannot load " + path;
    }
    return handle;
}

bool closeLibrary(void* handle, std::string& error) {
    if (::dlclose(handle) != 0) {
        const char* reason = ::dlerror();
        error = reason != nullptr ? reason : "cannot unload the module";
        return false;
    }
    return true;
}

}  // namespace hardware
