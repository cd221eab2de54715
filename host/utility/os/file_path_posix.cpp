#include "file_path.h"

namespace kutility {

// A POSIX path is bytes: a name that is not UTF-8 (an old Latin-1 folder) still works.
std::filesystem::path fsPath(const std::string& utf8) {
    return std::filesystem::path(utf8);
}

std::string utf8Path(const std::filesystem::path& path) {
    return path.string();
}

}  // namespace kutility
