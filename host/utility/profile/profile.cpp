#include "profile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "file_path.h"
#include "profile_store.h"
#include "program_folder.h"
#include "tzstring.h"

namespace {

std::mutex g_baseMutex;
std::string g_baseFolder;  // empty: the default, the program's folder

std::string withForwardSlashes(std::string path) {
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

// Windows' verbatim prefix ("\\?\C:\kiosk", "\\?\UNC\server\share") only tells the system
// to take the rest as it stands. The path without it names the same folder; with it, once its
// separators are unified, it would be a folder "?" on the current drive.
std::string withoutVerbatimPrefix(const std::string& path) {
    if (path.compare(0, 8, "//?/UNC/") == 0) {
        return "//" + path.substr(8);
    }
    if (path.compare(0, 4, "//?/") == 0) {
        return path.substr(4);
    }
    return path;
}

// Drops "." segments and repeated separators. Lexical only: ".." keeps its meaning for the
// OS, which may differ from the lexical one behind a symbolic link.
std::string tidy(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    std::size_t at = 0;
    if (path.compare(0, 2, "//") == 0) {  // a network path keeps its two leading separators
        out = "//";
        at = 2;
    } else if (!path.empty() && path[0] == '/') {
        out = "/";
        at = 1;
    }
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::size_t length = end - at;
        if (length > 0 && !(length == 1 && path[at] == '.')) {
            if (!out.empty() && out.back() != '/') {
                out += '/';
            }
            out.append(path, at, length);
        }
        at = end + 1;
    }
    return out.empty() ? std::string(".") : out;
}

// The folder of the host program, so that a service or a shortcut started in another folder
// reads the configuration installed beside the program. It does not change while the
// program runs: asked once.
const std::string& defaultBaseFolder() {
    static const std::string folder = tidy(withForwardSlashes(kutility::programFolder()));
    return folder;
}

// After withForwardSlashes: "/x" and "//server/x" are absolute, and so is "C:/x" on Windows
// (std::filesystem says which paths have a root name on this platform).
bool isRelative(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return false;
    }
    const bool mayHaveRootName = path.size() >= 2 && path[1] == ':';
    return !mayHaveRootName || !std::filesystem::path(path.substr(0, 2)).has_root_name();
}

// A whole number: an optional sign and decimal digits, or 0x and hexadecimal digits, that
// fits a 32-bit int.
bool parseMapNumber(const std::string& text, int& number) {
    const std::string t = TZString::Trim(text, " \t");
    std::size_t i = 0;
    bool negative = false;
    unsigned base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        i = 1;
    }
    if (i >= t.size()) {
        return false;
    }
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long value = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        value = value * base + digit;
        if (value > limit) {
            return false;
        }
    }
    number = static_cast<int>(negative ? -value : value);
    return true;
}

}  // namespace

std::uint32_t kelGetPrivateProfileString(const char* section, const char* key,
                                         const char* defaultText, char* buffer, std::uint32_t size,
                                         const char* file) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    std::string value;
    const char* text = defaultText != nullptr ? defaultText : "";
    std::size_t length = std::strlen(text);
    if (section != nullptr && key != nullptr && file != nullptr &&
        kutility::readProfileValue(file, section, key, value)) {
        text = value.c_str();
        length = value.size();
    }
    const std::size_t copied = std::min<std::size_t>(length, size - 1);
    std::memcpy(buffer, text, copied);
    buffer[copied] = '\0';
    return static_cast<std::uint32_t>(copied);
}

std::uint32_t kelGetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                                      const char* file) {
    std::string value;
    if (section == nullptr || key == nullptr || file == nullptr ||
        !kutility::readProfileValue(file, section, key, value) || value.empty()) {
        return static_cast<std::uint32_t>(defaultValue);
    }
    return static_cast<std::uint32_t>(TZString::GetInt(value));
}

int getIntMap(const std::string& file, const std::string& section, const std::string& key,
              std::map<int, int>& map) {
    map.clear();
    std::string value;
    if (!kutility::readProfileValue(file, section, key, value)) {
        return 0;
    }
    std::vector<std::string> pairs;
    TZString::Split(pairs, value, "|", false, true);  // an empty piece (a stray '|') is no pair
    int malformed = 0;
    for (const std::string& pair : pairs) {
        const std::size_t colon = pair.find(':');
        int position = 0;
        int number = 0;
        if (colon == std::string::npos || !parseMapNumber(pair.substr(0, colon), position) ||
            !parseMapNumber(pair.substr(colon + 1), number)) {
            ++malformed;
            continue;
        }
        // A position given twice is a mistake in the file: the first stays, as with keys.
        if (!map.emplace(position, number).second) {
            ++malformed;
        }
    }
    return malformed;
}

namespace kutility {

void setBaseFolder(const std::string& folder) {
    std::string base;
    if (!folder.empty()) {
        const std::string given = withoutVerbatimPrefix(withForwardSlashes(folder));
        std::error_code error;
        const std::filesystem::path absolute =
            std::filesystem::absolute(kutility::fsPath(given), error);
        base = tidy(withForwardSlashes(error || absolute.empty() ? given : utf8Path(absolute)));
    }
    std::lock_guard<std::mutex> lock(g_baseMutex);
    g_baseFolder = base;
}

std::string baseFolder() {
    std::lock_guard<std::mutex> lock(g_baseMutex);
    return g_baseFolder.empty() ? defaultBaseFolder() : g_baseFolder;
}

std::string resolvePath(const std::string& path) {
    if (path.empty()) {
        return path;
    }
    std::string unified = withForwardSlashes(path);
    if (isRelative(unified)) {
        std::lock_guard<std::mutex> lock(g_baseMutex);
        const std::string base = g_baseFolder.empty() ? defaultBaseFolder() : g_baseFolder;
        // A root folder ("/", "C:/") ends in its separator already: "//x" would be another
        // path (a network share on Windows).
        unified = base + (!base.empty() && base.back() == '/' ? "" : "/") + unified;
    }
    return tidy(unified);
}

std::string displayPath(const std::string& path) {
    std::string shown = resolvePath(path);
    constexpr auto separator = std::filesystem::path::preferred_separator;
    if (separator != '/') {
        for (char& c : shown) {
            if (c == '/') {
                c = static_cast<char>(separator);
            }
        }
    }
    return shown;
}

bool readProfileValue(const std::string& file, const std::string& section, const std::string& key,
                      std::string& value) {
    value.clear();
    if (profileOverride(file, section, key, value)) {
        return true;
    }
    const std::string path = resolvePath(file);
    return !path.empty() && detail::lookupProfileValue(path, section, key, value);
}

bool readProfileKeys(const std::string& file, const std::string& section,
                     std::vector<std::string>& keys) {
    keys.clear();
    const std::string path = resolvePath(file);
    return !path.empty() && detail::listProfileKeys(path, section, keys);
}

}  // namespace kutility
