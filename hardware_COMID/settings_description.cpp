#include "settings_description.h"

#include "profile.h"
#include "settings_warnings.h"

namespace comid {

std::string sectionReasonText(const ReaderSettings& settings) {
    switch (settings.sectionReason) {
        case SectionReason::deviceFile: {
            std::string given;
            if (kutility::profileOverride(settings.deviceFile, kCommonSection, keys::section.name,
                                          given)) {
                return "given on the command line, in place of what the files name";
            }
            return std::string("named by \"") + keys::section.name + "\" in [" + kCommonSection +
                   "] of " + kutility::displayPath(settings.deviceFile);
        }
        case SectionReason::selectSection:
            return std::string("named by \"") + keys::selectSection.name + "\" in [" +
                   kDefaultSection + "] of " + kutility::displayPath(kStaticIni);
        case SectionReason::fallback:
            break;
    }
    return "no section named in " + kutility::displayPath(settings.deviceFile) + " or by \"" +
           keys::selectSection.name + "\": the default";
}

std::string modeText(const ReaderSettings& settings) {
    return modeName(settings.mode(), settings.isBcd != 0);
}

std::string settingsOrigin(const ReaderSettings& settings) {
    return "settings from section [" + settings.section + "] of " +
           kutility::displayPath(kStaticIni) + " (" + sectionReasonText(settings) + ")";
}

kutility::SettingsReport settingsReport(const ReaderSettings& settings, const std::string& device,
                                        const std::string& failure) {
    kutility::SettingsReport report;
    report.device = device;
    report.deviceFile = kutility::displayPath(settings.deviceFile);
    report.settingsFile = kutility::displayPath(kStaticIni);
    report.deviceFileProblem = profileFileProblem(settings.deviceFile);
    report.settingsFileProblem = profileFileProblem(kStaticIni);
    report.section = settings.section;
    report.sectionReason = sectionReasonText(settings);
    report.transport = settings.serial() ? "serial" : "udp";
    report.port = settings.port;
    report.param = settings.param;
    report.mode = modeText(settings);
    report.warnings = reportedProblems(settings);
    report.ok = failure.empty();
    report.failure = failure;
    report.origin = settingsOrigin(settings);
    return report;
}

kutility::SettingsReport unsettledReport(const std::string& deviceFile, const std::string& device,
                                         const std::string& failure) {
    kutility::SettingsReport report;
    report.device = device;
    report.deviceFile = kutility::displayPath(deviceFile);
    report.settingsFile = kutility::displayPath(kStaticIni);
    report.ok = false;
    report.failure = failure;
    return report;
}

}  // namespace comid
