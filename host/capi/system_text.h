// The system's texts in the language of the interface.
#pragma once

#include <string>

namespace capi {

// A text of the system's own (a file name, a setting, a loader's message) in UTF-8, the
// language of the interface.
std::string fromSystem(const std::string& text);

}  // namespace capi
