#include "settings_warnings.h"

#include "os_error_text.h"
#include "profile.h"
#include "settings_description.h"
#include "textutil.h"

namespace comid {

namespace {

constexpr const char* kMissing = "does not exist";

}  // namespace

std::string profileFileProblem(const std::string& file) {
    const kutility::ProfileFileState state = kutility::profileFileState(file);
    switch (state.kind) {
        case kutility::ProfileFileState::Kind::readable:
            return std::string();
        case kutility::ProfileFileState::Kind::missing:
            return kMissing;
        case kutility::ProfileFileState::Kind::unreadable:
            return "cannot be read: " + kutility::osErrorText(state.error);
        case kutility::ProfileFileState::Kind::notRegular:
            return "is not a regular file";
        case kutility::ProfileFileState::Kind::tooLarge:
            return "is larger than 16 MiB, the most a profile file may hold";
    }
    return std::string();
}

std::string typeWarning(const ReaderSettings& settings) {
    if (settings.serial() || !textutil::equalsIgnoreCase(textutil::trimmed(settings.type), "com")) {
        return std::string();
    }
    return "type is " + textutil::quoted(settings.type) +
           ": only \"com\" in lower case selects the serial port; this reader uses UDP";
}

std::vector<std::string> settingsWarnings(const ReaderSettings& settings) {
    std::vector<std::string> warnings;
    const std::string type = typeWarning(settings);
    if (!type.empty()) {
        warnings.push_back(type);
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
            warnings.push_back("[" + settings.section + "] holds the unknown key " +
                               textutil::quoted(key) +
                               ": the reader does not read it (misspelled?)");
        }
    }
    if (!anyKnown) {
        warnings.push_back("section [" + settings.section + "] of " + settingsFile +
                           " sets none of the reader's keys: every key takes its default");
    }
    return warnings;
}

}  // namespace comid
