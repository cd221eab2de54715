#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "program_folder.h"

namespace kutility {

namespace {

std::string folderOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    return folderOf(std::string(path, static_cast<std::size_t>(n)));
}

std::string libraryFolder(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') {
        return ".";
    }
    // The name is the one the library was loaded by, which may be relative to the folder
    // that was current then.
    const std::unique_ptr<char, decltype(&std::free)> full(::realpath(info.dli_fname, nullptr),
                                                           &std::free);
    return folderOf(full ? std::string(full.get()) : std::string(info.dli_fname));
}

}  // namespace kutility
