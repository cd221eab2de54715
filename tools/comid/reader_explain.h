// The reader's settings as comid explains them: loaded by the reader core for a device key,
// and the words for where they came from.
#pragma once

#include <string>

#include "reader_settings.h"

namespace comid {

// The settings the reader of `deviceKey` reads under the current base folder.
ReaderSettings settingsForDevice(const std::string& deviceKey);

// Why the section was chosen, e.g. "named by "section" in [common] of .\config\devices\x.ini".
std::string sectionReasonText(const ReaderSettings& settings);

// The mode with its BCD flag, e.g. "binary, BCD".
std::string modeText(const ReaderSettings& settings);

}  // namespace comid
