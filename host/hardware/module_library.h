// Opening and closing shared libraries, as the platform does it.
#pragma once

#include <string>

namespace hardware {

// The file name of a module: "<key>.so", "<key>.dll".
std::string libraryFileName(const std::string& key);

// A handle for the library, or nullptr with `error` set.
void* openLibrary(const std::string& path, std::string& error);
// false with `error` set when the platform refused.
bool closeLibrary(void* handle, std::string& error);

}  // namespace hardware
