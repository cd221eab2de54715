#include "reader_explain.h"

#include "hardware.h"

namespace comid {

ReaderSettings settingsForDevice(const std::string& deviceKey) {
    return loadReaderSettings(IHardware::devConfigFileFor(deviceKey));
}

std::string sectionReasonText(const ReaderSettings& settings) {
    switch (settings.sectionReason) {
        case SectionReason::deviceFile:
            return std::string("named by \"") + keys::section.name + "\" in [" + kCommonSection +
                   "] of " + settings.deviceFile;
        case SectionReason::selectSection:
            return std::string("named by \"") + keys::selectSection.name + "\" in [" +
                   kDefaultSection + "] of " + kStaticIni;
        case SectionReason::fallback:
            break;
    }
    return "no section named in " + settings.deviceFile + " or by \"" + keys::selectSection.name +
           "\": the default";
}

std::string modeText(const ReaderSettings& settings) {
    return modeName(settings.mode(), settings.isBcd != 0);
}

}  // namespace comid
