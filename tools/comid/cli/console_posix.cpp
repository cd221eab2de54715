#include "output.h"

namespace comid {

// Every POSIX output takes UTF-8 as it is.
int writeText(std::FILE* out, const std::string& text) {
    return writeBytes(out, text);
}

}  // namespace comid
