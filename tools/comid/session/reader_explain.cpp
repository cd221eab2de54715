#include "reader_explain.h"

#include "hardware.h"

namespace comid {

ReaderSettings settingsForDevice(const std::string& deviceKey) {
    return loadReaderSettings(IHardware::devConfigFileFor(deviceKey));
}

}  // namespace comid
