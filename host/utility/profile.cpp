// STUB: replaced by the profile work.
#include "profile.h"

std::uint32_t kelGetPrivateProfileString(const char*, const char*, const char* defaultText,
                                         char* buffer, std::uint32_t size, const char*) {
    if (buffer == nullptr || size == 0) return 0;
    std::uint32_t n = 0;
    for (; defaultText && defaultText[n] && n + 1 < size; ++n) buffer[n] = defaultText[n];
    buffer[n] = '\0';
    return n;
}
std::uint32_t kelGetPrivateProfileInt(const char*, const char*, int defaultValue, const char*) {
    return static_cast<std::uint32_t>(defaultValue);
}
int getIntMap(const std::string&, const std::string&, const std::string&, std::map<int, int>& map) {
    map.clear();
    return 0;
}
namespace kutility {
void setBaseFolder(const std::string&) {}
std::string baseFolder() { return "."; }
std::string resolvePath(const std::string& path) { return path; }
bool readProfileValue(const std::string&, const std::string&, const std::string&, std::string&) {
    return false;
}
}  // namespace kutility
