#include "program_folder.h"

#include <filesystem>
#include <system_error>

#include "file_path.h"

namespace kutility {

std::string besideProgramOr(const std::string& name, const std::string& installedFolder) {
    namespace fs = std::filesystem;
    const fs::path folder = fsPath(programFolder());
    const fs::path beside = folder / fsPath(name);
    std::error_code ignored;
    if (fs::exists(beside, ignored)) {
        return utf8Path(beside);
    }
    return utf8Path((folder / fsPath(installedFolder) / fsPath(name)).lexically_normal());
}

}  // namespace kutility
