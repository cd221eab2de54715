#include "console.h"

namespace comid {

int writeToConsole(std::FILE*, const std::string&) {
    return -1;
}

void writeText(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

}  // namespace comid
