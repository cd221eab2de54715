// What each platform provides to the profile readers: one key's value from one file.
// profile.cpp holds everything the platforms share (defaults, sizes, integers, paths), and
// profile_cache.h the policy of the platforms' caches.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "profile.h"

namespace kutility {
namespace detail {

// Looks up `key` in the first section named `section` of the profile file at `path` (a path
// the OS opens as it is). Names compare case-insensitively; on success `value` holds the value
// without the blanks around it and without one pair of matching quotes. False when the file,
// the section or the key is missing. Answers from a complete state of the file (profile_cache.h).
bool lookupProfileValue(const std::string& path, const std::string& section, const std::string& key,
                        std::string& value);

// The key names of the first section named `section` of the file at `path`, in file order;
// false when the file or the section is missing.
bool listProfileKeys(const std::string& path, const std::string& section,
                     std::vector<std::string>& keys);

// What the path (as the OS opens it) names; never blocks, never opens what is no regular file.
ProfileFileState fileState(const std::string& path);

// The bytes of the complete state a lookup of `path` answers from; false when it is missing.
bool completeBytes(const std::string& path, std::string& bytes);

// Why a hold failed.
struct HoldFailure {
    std::string path;        // the file, as given
    long long waitedMs = 0;  // how long it was waited for
    bool interrupted = false;
};

// Holds a complete state of each file (paths as lookups give them) on this thread for as long
// as the answer lives; nullptr, with the reason, when one had none in time.
std::shared_ptr<void> holdProfiles(const std::vector<std::string>& paths, bool latest,
                                   HoldFailure& failure);

}  // namespace detail
}  // namespace kutility
