// Opening and closing shared libraries, as the platform does it.
#pragma once

#include <string>

namespace hardware {

// A handle for the library, or nullptr with `error` set.
void* openLibrary(const std::string& path, std::string& error);
// false with `error` set when the platform refused.
bool closeLibrary(void* handle, std::string& error);

}  // namespace hardware
