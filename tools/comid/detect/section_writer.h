// Adding a section to a configuration file and selecting it, without losing anything that was
// there: the old file kept as a backup, a section of the same name never overwritten.
#pragma once

#include <string>

#include "config_text.h"

namespace comid {

// Adds `section` to the configuration `file` and names it with "select-section" in [comid]. A
// new file (and its folders) holds just that. An existing one is first copied to FILE.bak
// (FILE.bak.2, ... when that is taken); a section of the same name with other settings stays,
// and the new one takes a name of its own. The file is replaced whole (written beside it, then
// renamed over it), so a reader never sees it half written. Answers false with why in `said`,
// else true with what was done.
bool addSection(const std::string& file, ConfigSection section, std::string& said);

}  // namespace comid
