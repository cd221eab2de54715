// Where the running program lives, so a host can find the modules built beside it.
#pragma once

#include <string>

#include "export.h"

namespace kutility {

// The folder of the running executable; "." when the platform cannot tell.
KUTILITY_API std::string programFolder();

}  // namespace kutility
