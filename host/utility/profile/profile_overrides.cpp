// Values given on a host's command line in place of the profile files'.
#include <mutex>
#include <vector>

#include "profile.h"
#include "textutil.h"

namespace kutility {

namespace {

struct Override {
    std::string file;
    std::string section;  // "*": every section
    std::string key;
    std::string value;
};

std::mutex g_mutex;
std::vector<Override> g_overrides;  // the last given first

bool sameName(const std::string& a, const std::string& b) {
    return textutil::lowerAscii(a) == textutil::lowerAscii(b);
}

}  // namespace

void setProfileOverride(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_overrides.insert(g_overrides.begin(), Override{file, section, key, value});
}

void clearProfileOverrides() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_overrides.clear();
}

bool profileOverride(const std::string& file, const std::string& section, const std::string& key,
                     std::string& value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_overrides.empty()) {
        return false;
    }
    const std::string path = resolvePath(file);
    for (const Override& given : g_overrides) {
        if (sameName(given.key, key) &&
            (given.section == "*" || sameName(given.section, section)) &&
            resolvePath(given.file) == path) {
            value = given.value;
            return true;
        }
    }
    return false;
}

}  // namespace kutility
