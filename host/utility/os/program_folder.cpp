#include "program_folder.h"

#include <filesystem>
#include <system_error>

namespace kutility {

std::string besideProgramOr(const std::string& name, const std::string& installedFolder) {
    namespace fs = std::filesystem;
    const fs::path folder(programFolder());
    const fs::path beside = folder / name;
    std::error_code ignored;
    if (fs::exists(beside, ignored)) {
        return beside.string();
    }
    return (folder / installedFolder / name).lexically_normal().string();
}

}  // namespace kutility
