// STUB: replaced by the serial transport work.
#include "com_communicator.h"

namespace kutility {
int SerialSettings::characterMicros() const { return 0; }
int SerialSettings::effectiveGapMicros() const { return gapMicros; }
bool parseSerialSettings(const std::string&, SerialSettings&, std::string*) { return false; }
bool serialDevicePath(const std::string&, std::string&, std::string*) { return false; }
}  // namespace kutility
