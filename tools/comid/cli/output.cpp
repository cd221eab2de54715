#include "output.h"

#include <cerrno>

namespace comid {

int writeBytes(std::FILE* out, const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0) {
        return 0;
    }
    const int error = errno != 0 ? errno : EIO;
    std::clearerr(out);
    return error;
}

int writeLine(std::FILE* out, const std::string& line) {
    return writeText(out, line + "\n");
}

}  // namespace comid
