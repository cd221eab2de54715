#include "file_path.h"

#include "os_error_text.h"

namespace kutility {

std::string folderProblem(const std::string& folder) {
    namespace fs = std::filesystem;
    if (folder.empty()) {
        return "is empty";
    }
    const fs::path path = fsPath(folder);
    if (path.empty()) {
        return "is not UTF-8";
    }
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        return "does not exist";
    }
    if (status.type() == fs::file_type::none) {
        return "cannot be read: " + osErrorText(error);
    }
    if (!fs::is_directory(status)) {
        return "is not a folder";
    }
    // A folder that the process may not list (or enter) gives no file: only defaults.
    const fs::directory_iterator entries(path, error);
    if (error) {
        return "cannot be read: " + osErrorText(error);
    }
    return std::string();
}

}  // namespace kutility
