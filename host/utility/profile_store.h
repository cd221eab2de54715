// What each platform provides to the profile readers: one key's value from one file.
// profile.cpp holds everything the platforms share (defaults, sizes, integers, paths).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kutility {
namespace detail {

// Looks up `key` in the first section named `section` of the profile file at `path` (a path
// the OS opens as it is). Names compare case-insensitively; on success `value` holds the value
// without the blanks around it and without one pair of matching quotes. False when the file,
// the section or the key is missing. Sees the file as it is at the moment of the call.
bool lookupProfileValue(const std::string& path, const std::string& section, const std::string& key,
                        std::string& value);

// Makes room for one more file in a platform's cache: once it holds `limit`, the file used
// least recently (its `lastUse`) is dropped.
template <class Files>
void makeRoomFor(Files& files, std::size_t limit) {
    if (files.size() < limit) {
        return;
    }
    auto oldest = files.begin();
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->second.lastUse < oldest->second.lastUse) {
            oldest = it;
        }
    }
    files.erase(oldest);
}

// The key names of the first section named `section` of the file at `path`, in file order;
// false when the file or the section is missing.
bool listProfileKeys(const std::string& path, const std::string& section,
                     std::vector<std::string>& keys);

}  // namespace detail
}  // namespace kutility
