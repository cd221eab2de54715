// The sections detect tries: every section of a configuration that holds a reader's settings,
// each read as the reader reads it, with what can be varied for the line found.
#pragma once

#include <string>
#include <vector>

#include "com_communicator.h"
#include "config_text.h"
#include "reader_settings.h"

namespace comid {

struct Candidate {
    std::string section;
    ReaderSettings settings;
    kutility::SerialSettings framing;  // serial: the parameter text understood
    std::string refusal;               // why it cannot be tried; "" when it can
    // How strictly it tells a card from noise: the frame checks, number rules, positions and
    // framing it has. Of two sections that read a message alike, the stricter one is meant.
    int strictness = 0;
};

// The sections of `text` that a reader of the kind can use (serial: type "com"; UDP: every
// one, a datagram can carry any of their messages), in file order, read through the profile layer
// from its base folder's config/static.ini, which must hold `text`. Not [comid], which names the
// section to use.
std::vector<Candidate> loadCandidates(const ConfigText& text, bool udp);

}  // namespace comid
