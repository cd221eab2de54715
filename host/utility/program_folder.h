// Where the running program lives, so a host can find the modules built beside it.
#pragma once

#include <string>

#include "export.h"

namespace kutility {

// The folder of the running executable; "." when the platform cannot tell.
KUTILITY_API std::string programFolder();

// `name` beside the running program when it is there (the build tree, an unpacked Windows
// folder), otherwise `name` in `installedFolder`, a path relative to the program's folder (an
// installed tree, e.g. "../lib/comid"). Either way a path, existing or not.
KUTILITY_API std::string besideProgramOr(const std::string& name,
                                         const std::string& installedFolder);

}  // namespace kutility
