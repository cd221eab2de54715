// What each platform provides to the profile readers: one key's value from one file.
// profile.cpp holds everything the platforms share (defaults, sizes, integers, paths).
#pragma once

#include <string>

namespace kutility {
namespace detail {

// Looks up `key` in the first section named `section` of the profile file at `path` (a path
// the OS opens as it is). Names compare case-insensitively; on success `value` holds the value
// without the blanks around it and without one pair of matching quotes. False when the file,
// the section or the key is missing. Sees the file as it is at the moment of the call.
bool lookupProfileValue(const std::string& path, const std::string& section, const std::string& key,
                        std::string& value);

}  // namespace detail
}  // namespace kutility
