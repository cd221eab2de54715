// Why a reader's initialisation failed, in the words `comid read` uses.
#pragma once

#include <string>

#include "settings_report.h"

namespace capi {

// The last transport the reader opened during its initialisation.
struct OpenRecord {
    bool serial = false;
    std::string port;
    std::string param;
    int result = 0;  // what open answered
};

// Which file, section, transport, port and system error, as the module reported them (UTF-8).
std::string explainFailure(const kutility::SettingsReport* report);

}  // namespace capi
