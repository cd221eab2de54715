#include <windows.h>

#include "output.h"

namespace comid {

void reserveStandardStreams() {
    // Windows gives a program without a standard handle no number that a file could take.
}

bool standardOutputWritable() {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE;
}

}  // namespace comid
