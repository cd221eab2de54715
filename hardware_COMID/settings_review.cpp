#include "settings_review.h"

#include <system_error>

#include "com_communicator.h"
#include "profile.h"
#include "textutil.h"
#include "udp_communicator.h"

namespace comid {

namespace {

constexpr const char* kMissing = "does not exist";

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string osError(int code) {
    return std::system_category().message(code);
}

// What an OS refusal means for a port, where its own words do not say it.
std::string refusalHint(int code) {
    const std::error_code error(code, std::system_category());
    if (error == std::errc::inappropriate_io_control_operation) {
        return " (it is not a serial port)";
    }
    if (error == std::errc::is_a_directory) {
        return " (it is a folder, not a serial port)";
    }
    return std::string();
}

}  // namespace

std::string settingsOrigin(const ReaderSettings& settings) {
    return "settings from section [" + settings.section + "] of " +
           kutility::displayPath(kStaticIni) + " (" + sectionReasonText(settings) + ")";
}

std::string profileFileProblem(const std::string& file) {
    const kutility::ProfileFileState state = kutility::profileFileState(file);
    switch (state.kind) {
        case kutility::ProfileFileState::Kind::readable:
            return std::string();
        case kutility::ProfileFileState::Kind::missing:
            return kMissing;
        case kutility::ProfileFileState::Kind::unreadable:
            return "cannot be read: " + osError(state.error);
        case kutility::ProfileFileState::Kind::notRegular:
            return "is not a regular file";
        case kutility::ProfileFileState::Kind::tooLarge:
            return "is larger than 16 MiB, the most a profile file may hold";
    }
    return std::string();
}

// "COM", " com": meant as the serial port, read as UDP.
bool typeMeansSerial(const ReaderSettings& settings) {
    return !settings.serial() &&
           textutil::equalsIgnoreCase(textutil::trimmed(settings.type), "com");
}

std::string typeWarning(const ReaderSettings& settings) {
    return "type is " + quoted(settings.type) +
           ": only \"com\" in lower case selects the serial port; this reader uses UDP";
}

std::vector<std::string> settingsWarnings(const ReaderSettings& settings) {
    std::vector<std::string> warnings;
    if (typeMeansSerial(settings)) {
        warnings.push_back(typeWarning(settings));
    }
    const std::string deviceProblem = profileFileProblem(settings.deviceFile);
    // The device file may well be absent: the section is then named elsewhere.
    if (!deviceProblem.empty() && deviceProblem != kMissing) {
        warnings.push_back("the device file " + kutility::displayPath(settings.deviceFile) + " " +
                           deviceProblem + ": the section it may name is not read");
    }
    const std::string settingsFile = kutility::displayPath(kStaticIni);
    const std::string staticProblem = profileFileProblem(kStaticIni);
    if (!staticProblem.empty()) {
        warnings.push_back("the settings file " + settingsFile + " " + staticProblem +
                           ": every key takes its default");
        return warnings;
    }
    std::vector<std::string> present;
    if (!kutility::readProfileKeys(kStaticIni, settings.section, present)) {
        warnings.push_back("section [" + settings.section + "] (" + sectionReasonText(settings) +
                           ") is not in " + settingsFile + ": every key takes its default");
        return warnings;
    }
    bool anyKnown = false;
    for (const std::string& key : present) {
        if (findSectionKey(key) != nullptr) {
            anyKnown = true;
        } else if (!textutil::equalsIgnoreCase(key, keys::selectSection.name)) {
            warnings.push_back("[" + settings.section + "] holds the unknown key " + quoted(key) +
                               ": the reader does not read it (misspelled?)");
        }
    }
    if (!anyKnown) {
        warnings.push_back("section [" + settings.section + "] of " + settingsFile +
                           " sets none of the reader's keys: every key takes its default");
    }
    return warnings;
}

std::string sectionReasonText(const ReaderSettings& settings) {
    switch (settings.sectionReason) {
        case SectionReason::deviceFile:
            return std::string("named by \"") + keys::section.name + "\" in [" + kCommonSection +
                   "] of " + kutility::displayPath(settings.deviceFile);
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

std::string openFailure(const ReaderSettings& settings, int openResult) {
    const bool serial = settings.serial();
    const std::string kind = serial ? "serial" : "UDP";
    if (openResult < 0) {
        std::string detail;
        bool understood = true;
        if (serial) {
            kutility::SerialSettings line;
            std::string path;
            understood = kutility::serialDevicePath(settings.port, path, &detail) &&
                         kutility::parseSerialSettings(settings.param, line, &detail);
        } else {
            kutility::UdpEndpoints endpoints;
            understood =
                kutility::parseUdpEndpoints(settings.port, settings.param, endpoints, &detail);
        }
        return (typeMeansSerial(settings) ? typeWarning(settings) + "; " : std::string()) + kind +
               " port " + quoted(settings.port) + " with param " + quoted(settings.param) +
               " is not understood" + (understood ? "" : ": " + detail);
    }
    std::string device = settings.port;
    if (serial) {
        kutility::serialDevicePath(settings.port, device);
    }
    return "cannot open " + kind + " port " + device + " (port " + quoted(settings.port) +
           "): " + osError(openResult) + refusalHint(openResult);
}

std::string positionsFailure(const ReaderSettings& settings) {
    const RecordPositions& read = settings.positions;
    const std::string position =
        read.refused ? std::to_string(read.pieces[read.refusedPiece].position) : "?";
    return "\"number-serials\" (" + settings.numberSerials + ") holds the position " + position +
           ", which is negative or not below \"max-length\" (" +
           std::to_string(settings.maxLength) + ")";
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
    report.warnings = settingsWarnings(settings);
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
