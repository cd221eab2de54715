#include "output.h"

namespace comid {

int writeLine(std::FILE* out, const std::string& line) {
    return writeText(out, line + "\n");
}

}  // namespace comid
