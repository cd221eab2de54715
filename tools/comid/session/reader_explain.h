// The reader's settings as comid explains them: loaded by the reader core for a device key,
// and the words for where they came from.
#pragma once

#include <memory>
#include <string>

#include "profile.h"
#include "reader_settings.h"
#include "settings_review.h"

namespace comid {

// The settings the reader of `deviceKey` reads under the current base folder.
ReaderSettings settingsForDevice(const std::string& deviceKey);

// The files the reader of `deviceKey` reads, held in one complete state while the answer lives,
// as its initialisation holds them: ok() false when one is being written and does not settle.
std::unique_ptr<kutility::ProfileHold> holdSettingsFiles(const std::string& deviceKey);

}  // namespace comid
