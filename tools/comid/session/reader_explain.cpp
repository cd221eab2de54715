#include "reader_explain.h"

#include "hardware.h"

namespace comid {

ReaderSettings settingsForDevice(const std::string& deviceKey) {
    return loadReaderSettings(IHardware::devConfigFileFor(deviceKey));
}

std::unique_ptr<kutility::ProfileHold> holdSettingsFiles(const std::string& deviceKey) {
    return std::make_unique<kutility::ProfileHold>(
        std::vector<std::string>{IHardware::devConfigFileFor(deviceKey), kStaticIni});
}

}  // namespace comid
