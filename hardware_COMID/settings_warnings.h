// What a host should hear of the reader's settings beyond their values, and what a host accepts
// of a configuration: the errors it refuses to run on (a settings file missing, unreadable,
// empty or not text, a named section it does not hold), and the warnings an installer wants for
// settings that are legal but suspicious (an unknown key, keys of [comid] that the chosen
// section shadows, nothing but defaults, a type that is neither "com" nor "udp", a time-out of
// minutes). The module itself runs on such a configuration as it always has; hosts refuse it.
#pragma once

#include <string>
#include <vector>

#include "reader_settings.h"

namespace comid {

// Why a profile file cannot give its keys ("does not exist", "is not a regular file", "cannot
// be read: Permission denied", "is empty", "is not text: ..."); empty for a readable text file.
std::string profileFileProblem(const std::string& file);

struct ConfigurationError {
    std::string what;  // e.g. "the settings file /srv/kiosk/config/static.ini does not exist"
    std::string hint;  // what to do; "" when the text says it
    std::string file;  // the profile file it is about, as the reader names it
    bool missingFile = false;  // the file does not exist
};

// The mistakes a host refuses to run on unless told to run on the described defaults on
// purpose. Empty when the configuration can be used.
std::vector<ConfigurationError> configurationErrors(const ReaderSettings& settings);

// The suspicious but legal: each warning in plain words. `settings` must hold its sources.
std::vector<std::string> settingsWarnings(const ReaderSettings& settings);

// What the module tells its host of a configuration at each initialisation: the errors a host
// would refuse (the module runs on all the same) and the warnings, each as one text.
std::vector<std::string> reportedProblems(const ReaderSettings& settings);

// The warning for a type meant as the serial port but read as UDP ("COM", " com", "serial");
// empty when the type says what it means.
std::string typeWarning(const ReaderSettings& settings);

}  // namespace comid
