// A message of the kind a configuration expects, and the UID the module makes of it.
#pragma once

#include <cstdint>
#include <string>

#include "reader_config.h"

namespace comid {

struct Sample {
    std::string message;  // the bytes a matching reader would send
    std::string uid;      // what the module answers for them (empty: no UID)
};

// Builds a message carrying `card` that fits the settings, and decodes it with the module's
// own decoding rules.
Sample sampleFor(const ReaderConfig& config, std::uint32_t card);

}  // namespace comid
