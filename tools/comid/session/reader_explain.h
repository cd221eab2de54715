// The reader's settings as comid explains them: loaded by the reader core for a device key,
// and the words for where they came from.
#pragma once

#include <string>

#include "reader_settings.h"
#include "settings_review.h"

namespace comid {

// The settings the reader of `deviceKey` reads under the current base folder.
ReaderSettings settingsForDevice(const std::string& deviceKey);

}  // namespace comid
