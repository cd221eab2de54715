// The profile readers on arbitrary file content: the input is config/static.ini under the base
// folder, read back through every reader for a fixed set of names and the names the file holds,
// and each answer compared with a line-by-line reading of the rules in profile.h.
//
// The same file is written again for each input and given a modification time of its own, so
// the reader's cache sees a new file each time; one input in eight keeps the recent time, so
// that every lookup compares the content instead.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "profile.h"
#include "temp_folder.h"
#include "tzstring.h"

namespace {

using fuzzing::printable;
using testing_support::TempFolder;

constexpr const char* kPath = ".\\config\\static.ini";
constexpr const char* kDefault = "dflt";
constexpr int kDefaultInt = 12345;
constexpr std::size_t kMaxNames = 3;

TempFolder* g_base = nullptr;
std::string g_otherSpelling;  // the same file, named by an absolute path with '/'

std::string trimmedName(const std::string& text) {
    return TZString::Trim(text, " \t");
}

void addName(std::vector<std::string>& names, const std::string& name) {
    for (const std::string& known : names) {
        if (known == name) {
            return;
        }
    }
    names.push_back(name);
}

// Section and key names as the file writes them, a few of each.
void namesIn(const std::string& content, std::vector<std::string>& sections,
             std::vector<std::string>& keys) {
    std::size_t at = 0;
    std::size_t foundSections = 0;
    std::size_t foundKeys = 0;
    while (at < content.size()) {
        std::size_t end = content.find_first_of("\r\n", at);
        end = end == std::string::npos ? content.size() : end;
        const std::string line = trimmedName(content.substr(at, end - at));
        at = end + 1;
        if (!line.empty() && line[0] == '[') {
            const std::size_t close = line.find(']');
            if (close != std::string::npos && foundSections < kMaxNames) {
                addName(sections, trimmedName(line.substr(1, close - 1)));
                ++foundSections;
            }
        } else if (const std::size_t equals = line.find('=');
                   equals != std::string::npos && foundKeys < kMaxNames) {
            addName(keys, trimmedName(line.substr(0, equals)));
            ++foundKeys;
        }
    }
}

std::string upperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return upperAscii(a) == upperAscii(b);
}

// The profile semantics as profile.h states them, read line by line: sections "[name]" (the
// rest of the line ignored), "key=value" lines, blanks around names and values trimmed, one
// pair of matching quotes removed, comment lines, the first occurrence of a section and of a
// key wins, names compared case-insensitively (ASCII), nothing before the first section.
class ReferenceProfile {
public:
    explicit ReferenceProfile(const std::string& content) {
        const std::size_t start = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        Section* current = nullptr;  // null: outside any section, or in a repeated one
        std::size_t at = start;
        while (at < content.size()) {
            std::size_t end = content.find_first_of("\r\n", at);
            end = end == std::string::npos ? content.size() : end;
            const std::string line = trimmedName(content.substr(at, end - at));
            at = end + 1;
            if (line.empty() || line[0] == ';' || line[0] == '#') {
                continue;
            }
            if (line[0] == '[') {
                const std::size_t close = line.find(']');
                if (close == std::string::npos) {
                    continue;  // no section name: the line belongs to none
                }
                const std::string name = trimmedName(line.substr(1, close - 1));
                current =
                    find(name) == nullptr ? &m_sections.emplace_back(Section{name, {}}) : nullptr;
                continue;
            }
            const std::size_t equals = line.find('=');
            if (current == nullptr || equals == std::string::npos) {
                continue;
            }
            const std::string key = trimmedName(line.substr(0, equals));
            std::string value = trimmedName(line.substr(equals + 1));
            if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
                value.back() == value[0]) {
                value = value.substr(1, value.size() - 2);
            }
            if (!key.empty() && lookup(*current, key) == nullptr) {
                current->entries.emplace_back(key, value);
            }
        }
    }

    // The value, or null when the section or the key is missing.
    const std::string* value(const std::string& section, const std::string& key) const {
        const Section* found = find(section);
        return found == nullptr ? nullptr : lookup(*found, key);
    }

    // The key names in file order, or false when the section is missing.
    bool keys(const std::string& section, std::vector<std::string>& names) const {
        const Section* found = find(section);
        names.clear();
        if (found == nullptr) {
            return false;
        }
        for (const auto& entry : found->entries) {
            names.push_back(entry.first);
        }
        return true;
    }

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };

    const Section* find(const std::string& name) const {
        for (const Section& section : m_sections) {
            if (sameIgnoringCase(section.name, name)) {
                return &section;
            }
        }
        return nullptr;
    }

    static const std::string* lookup(const Section& section, const std::string& key) {
        for (const auto& entry : section.entries) {
            if (sameIgnoringCase(entry.first, key)) {
                return &entry.second;
            }
        }
        return nullptr;
    }

    std::list<Section> m_sections;
};

// A zero byte means nothing in a profile file; the reference is not asked about such files.
const ReferenceProfile* g_reference = nullptr;

void checkString(const std::string& section, const std::string& key, bool found,
                 const std::string& value) {
    const std::string expected = found ? value : std::string(kDefault);
    const auto length = static_cast<std::uint32_t>(expected.size());
    // The smallest buffer, one just too small, one just large enough, and the module's size.
    for (const std::uint32_t size : {1U, length, length + 1, 1024U}) {
        if (size == 0) {
            continue;
        }
        // Exactly `size` bytes, so a write past them is caught by the address sanitizer.
        std::vector<char> bytes(size, 'x');
        char* buffer = bytes.data();
        const std::uint32_t copied =
            kelGetPrivateProfileString(section.c_str(), key.c_str(), kDefault, buffer, size, kPath);
        FUZZ_CHECK(copied < size,
                   "answer " + std::to_string(copied) + " for size " + std::to_string(size));
        FUZZ_CHECK(buffer[copied] == '\0', "no terminating zero at the answer");
        FUZZ_CHECK(std::strlen(buffer) == copied, "answer differs from the text's length");
        const std::size_t want = expected.size() < size - 1 ? expected.size() : size - 1;
        FUZZ_CHECK(copied == want && std::memcmp(buffer, expected.data(), want) == 0,
                   "[" + printable(section) + "] " + printable(key) + ": \"" +
                       printable(std::string(buffer, copied)) + "\", the whole value \"" +
                       printable(expected) + "\"");
    }
}

void checkInt(const std::string& section, const std::string& key, bool found,
              const std::string& value) {
    const std::uint32_t number =
        kelGetPrivateProfileInt(section.c_str(), key.c_str(), kDefaultInt, kPath);
    const std::uint32_t expected = !found || value.empty()
                                       ? static_cast<std::uint32_t>(kDefaultInt)
                                       : static_cast<std::uint32_t>(TZString::GetInt(value));
    FUZZ_CHECK(number == expected, "[" + printable(section) + "] " + printable(key) + " = \"" +
                                       printable(value) + "\" read as " + std::to_string(number));
}

void checkIntMap(const std::string& section, const std::string& key, bool found) {
    std::map<int, int> map{{-7, 7}, {70000, -1}};  // what was there before must go
    const int malformed = getIntMap(kPath, section, key, map);
    FUZZ_CHECK(malformed >= 0, "getIntMap answered " + std::to_string(malformed));
    if (!found) {
        FUZZ_CHECK(map.empty() && malformed == 0, "an absent key gave pairs or errors");
    }
}

void checkKeys(const std::string& section) {
    std::vector<std::string> keys{"stale"};
    const bool listed = kutility::readProfileKeys(kPath, section, keys);
    if (g_reference != nullptr) {
        std::vector<std::string> expected;
        const bool exists = g_reference->keys(section, expected);
        std::string list;
        for (const std::string& key : keys) {
            list += " \"" + printable(key) + "\"";
        }
        std::string expectedList;
        for (const std::string& key : expected) {
            expectedList += " \"" + printable(key) + "\"";
        }
        FUZZ_CHECK(listed == exists && keys == expected,
                   "[" + printable(section) + "] lists" + list + ", the rules give" + expectedList);
    }
    if (!listed) {
        FUZZ_CHECK(keys.empty(), "a missing section listed keys");
        return;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::string value;
        FUZZ_CHECK(kutility::readProfileValue(kPath, section, keys[i], value),
                   "listed key \"" + printable(keys[i]) + "\" of [" + printable(section) +
                       "] does not read");
        for (std::size_t j = 0; j < i; ++j) {
            FUZZ_CHECK(!sameIgnoringCase(keys[i], keys[j]),
                       "key \"" + printable(keys[i]) + "\" listed twice");
        }
    }
}

void checkName(const std::string& section, const std::string& key) {
    std::string value = "stale";
    const bool found = kutility::readProfileValue(kPath, section, key, value);
    if (!found) {
        FUZZ_CHECK(value.empty(), "a missing key left a value");
    }
    FUZZ_CHECK(value.find('\0') == std::string::npos, "a value holds a zero byte");
    if (g_reference != nullptr) {
        const std::string* expected = g_reference->value(section, key);
        FUZZ_CHECK(found == (expected != nullptr) && (!found || value == *expected),
                   "[" + printable(section) + "] " + printable(key) + ": " +
                       (found ? "\"" + printable(value) + "\"" : std::string("missing")) +
                       ", the rules give " +
                       (expected != nullptr ? "\"" + printable(*expected) + "\""
                                            : std::string("missing")));
    }

    // Names compare case-insensitively; both spellings of the path name one file.
    std::string again;
    const bool foundAgain =
        kutility::readProfileValue(g_otherSpelling, upperAscii(section), upperAscii(key), again);
    FUZZ_CHECK(foundAgain == found && again == value,
               "[" + printable(section) + "] " + printable(key) +
                   " reads otherwise in capitals or through the absolute path");

    checkString(section, key, found, value);
    checkInt(section, key, found, value);
    checkIntMap(section, key, found);
}

// Gives the file a modification time of its own, long past: the reader's cache sees a new
// signature, reads the file once and then trusts it, as with a file edited a while ago.
// Without this the time is recent and every lookup compares the content anew.
void backdate(const std::string& file) {
    static std::int64_t s_seconds = 1'000'000'000;  // 2001, going back by a second per input
    --s_seconds;
    const timespec times[2] = {{static_cast<time_t>(s_seconds), 0},
                               {static_cast<time_t>(s_seconds), 0}};
    FUZZ_CHECK(::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0, "cannot set the file's time");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_base = new TempFolder();
    std::atexit([] { delete g_base; });
    kutility::setBaseFolder(g_base->path());
    g_otherSpelling = g_base->file("config") + "//./static.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    const std::string file = g_base->write("config/static.ini", content);
    if (size % 8 != 0) {
        backdate(file);
    }

    const ReferenceProfile reference(content);
    g_reference = content.find('\0') == std::string::npos ? &reference : nullptr;

    std::vector<std::string> sections{"comid"};
    std::vector<std::string> keys{"pos-values"};
    namesIn(content, sections, keys);

    for (const std::string& section : sections) {
        for (const std::string& key : keys) {
            checkName(section, key);
        }
        checkKeys(section);
    }

    // Missing names and files answer the default, never a crash.
    char buffer[8];
    FUZZ_CHECK(
        kelGetPrivateProfileString(nullptr, "type", kDefault, buffer, sizeof buffer, kPath) == 4 &&
            std::strcmp(buffer, kDefault) == 0,
        "a null section did not give the default");
    FUZZ_CHECK(kelGetPrivateProfileInt("comid", nullptr, kDefaultInt, kPath) ==
                   static_cast<std::uint32_t>(kDefaultInt),
               "a null key did not give the default");
    g_reference = nullptr;
    return 0;
}
