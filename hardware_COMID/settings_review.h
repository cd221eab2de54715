// What can be said of the reader's settings beyond their values: the profile files' state, the
// warnings an installer wants (a missing file, an unknown key, a missing section, nothing but
// defaults), why an initialisation failed, and the report that tells the host all of it.
#pragma once

#include <string>
#include <vector>

#include "reader_settings.h"
#include "settings_report.h"

namespace comid {

// Why a profile file cannot give its keys ("does not exist", "is not a regular file", "cannot
// be read: Permission denied", ...); empty for a readable file.
std::string profileFileProblem(const std::string& file);

// The suspicious but legal: each warning in plain words. `settings` must hold its sources.
std::vector<std::string> settingsWarnings(const ReaderSettings& settings);

// Why the section was chosen, e.g. "named by "section" in [common] of .\config\devices\x.ini".
std::string sectionReasonText(const ReaderSettings& settings);
// The mode with its BCD flag, e.g. "binary, BCD".
std::string modeText(const ReaderSettings& settings);

// Where the keys came from: "settings from section [x] of FILE (why that section)".
std::string settingsOrigin(const ReaderSettings& settings);

// Why `open` refused the settings' port and parameter texts with `openResult` (negative: a
// text is malformed; positive: the OS error).
std::string openFailure(const ReaderSettings& settings, int openResult);
// Why the record positions were refused.
std::string positionsFailure(const ReaderSettings& settings);

// The report of one initialisation of `device`; `failure` empty when it succeeded.
kutility::SettingsReport settingsReport(const ReaderSettings& settings, const std::string& device,
                                        const std::string& failure);
// The report of an initialisation that read no key: its files had no complete state to give
// (`failure` says which). Nothing is looked up, so nothing waits for them again.
kutility::SettingsReport unsettledReport(const std::string& deviceFile, const std::string& device,
                                         const std::string& failure);

}  // namespace comid
