// Where the running program and its libraries live, so a host can find the modules and the
// configuration installed beside them. Paths in UTF-8 (file_path.h).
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

// The folder of the executable or shared library whose code or data holds `address`; "." when
// the platform cannot tell.
KUTILITY_API std::string libraryFolder(const void* address);

}  // namespace kutility
