// What the C interface asks of the operating system.
#pragma once

#include <string>

namespace capi {

// The system's words for an error code (errno on POSIX, GetLastError on Windows), in UTF-8.
std::string osErrorText(int code);

// True when `path` (as the narrow file functions take it) names an existing folder.
bool isFolder(const std::string& path);

}  // namespace capi
