// Why an initialisation failed, in plain words: the open refused (a malformed text, or the OS
// and its error), a refused record position, frame rules that cannot be used.
#pragma once

#include <string>

#include "reader_initialisation.h"
#include "reader_settings.h"

namespace comid {

// Why `open` refused the settings' port and parameter texts with `openResult` (negative: a
// text is malformed; positive: the OS error, with what it means for a port).
std::string openFailure(const ReaderSettings& settings, int openResult);

// Why the record positions were refused: "number-serials holds the position 9 (of 3|9|5), which
// is negative or not below max-length 8 (or outside the 2048-byte message)".
std::string refusedPositionFailure(const ReaderSettings& settings);

// Why the initialisation that ended as `outcome` failed; empty when it did not.
std::string failureOf(const ReaderSettings& settings, const Initialisation& outcome);

}  // namespace comid
