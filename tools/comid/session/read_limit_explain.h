// How long a card read can last for a configuration, in words, as comid check shows it.
#pragma once

#include <string>
#include <vector>

#include "reader_settings.h"

namespace comid {

// The limit of one card read and what it follows from; a hint when nothing in the settings
// keeps a message short and a read can last long.
std::vector<std::string> readLimitLines(const ReaderSettings& config);

}  // namespace comid
