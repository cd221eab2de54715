// The words for where the reader's settings came from and what they make it do (the section
// and why, the origin, the mode), and the report to the host built from them and the warnings.
#pragma once

#include <string>

#include "reader_settings.h"
#include "settings_report.h"

namespace comid {

// Why the section was chosen, e.g. "named by "section" in [common] of .\config\devices\x.ini".
std::string sectionReasonText(const ReaderSettings& settings);
// The mode with its BCD flag, e.g. "binary, BCD".
std::string modeText(const ReaderSettings& settings);

// Where the keys came from: "settings from section [x] of FILE (why that section)".
std::string settingsOrigin(const ReaderSettings& settings);

// The report of one initialisation of `device`; `failure` empty when it succeeded.
kutility::SettingsReport settingsReport(const ReaderSettings& settings, const std::string& device,
                                        const std::string& failure);
// The report of an initialisation that read no key: its files had no complete state to give
// (`failure` says which). Nothing is looked up, so nothing waits for them again.
kutility::SettingsReport unsettledReport(const std::string& deviceFile, const std::string& device,
                                         const std::string& failure);

}  // namespace comid
