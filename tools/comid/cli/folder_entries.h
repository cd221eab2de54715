// The names in a folder (POSIX), for the commands that look through /dev, /proc and sysfs.
#pragma once

#include <string>
#include <vector>

namespace comid {

// The names in `folder` that do not start with a dot, sorted; empty when it cannot be read.
std::vector<std::string> folderEntries(const std::string& folder);

}  // namespace comid
