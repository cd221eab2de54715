// What a host should hear of the reader's settings beyond their values: the state of the
// profile files, and the warnings an installer wants for settings that are legal but
// suspicious (a missing file, an unknown key, a missing section, nothing but defaults, a type
// meant as the serial port). What a host accepts of a configuration is decided here.
#pragma once

#include <string>
#include <vector>

#include "reader_settings.h"

namespace comid {

// Why a profile file cannot give its keys ("does not exist", "is not a regular file", "cannot
// be read: Permission denied", ...); empty for a readable file.
std::string profileFileProblem(const std::string& file);

// The suspicious but legal: each warning in plain words. `settings` must hold its sources.
std::vector<std::string> settingsWarnings(const ReaderSettings& settings);

// The warning for a type meant as the serial port but read as UDP ("COM", " com"); empty when
// the type says what it means.
std::string typeWarning(const ReaderSettings& settings);

}  // namespace comid
