// A message of the kind a configuration expects, and the UID the reader makes of it: what
// `comid check` shows, built and decoded by the reader's own rules.
#pragma once

#include <cstdint>
#include <string>

#include "reader_settings.h"

namespace comid {

struct Sample {
    std::string message;  // the bytes a matching reader would send
    std::string uid;      // what the reader answers for them (empty: no UID)
};

// Builds a message carrying `card` that fits the settings, and decodes it as the reader does.
Sample sampleFor(const ReaderSettings& settings, std::uint32_t card);

}  // namespace comid
