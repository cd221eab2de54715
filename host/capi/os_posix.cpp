#include <sys/stat.h>

#include <system_error>

#include "os.h"

namespace capi {

std::string osErrorText(int code) {
    return std::system_category().message(code) + " (error " + std::to_string(code) + ")";
}

bool isFolder(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace capi
