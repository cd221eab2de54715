#include "file_path.h"
#include "utf8_text.h"

namespace kutility {

std::filesystem::path fsPath(const std::string& utf8) {
    if (!textutil::isUtf8(utf8)) {
        return std::filesystem::path();
    }
    return std::filesystem::u8path(utf8);
}

std::string utf8Path(const std::filesystem::path& path) {
    return path.u8string();
}

}  // namespace kutility
