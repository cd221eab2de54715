#include "output.h"

#include <cerrno>

#include "console.h"

namespace comid {

int writeLine(std::FILE* out, const std::string& line) {
    // A Windows console takes UTF-16, whatever its code page; elsewhere the UTF-8 bytes.
    const int console = writeToConsole(out, line + "\n");
    if (console >= 0) {
        return console;
    }
    errno = 0;
    const bool written = std::fwrite(line.data(), 1, line.size(), out) == line.size() &&
                         std::fputc('\n', out) != EOF && std::fflush(out) == 0;
    if (written) {
        return 0;
    }
    const int error = errno != 0 ? errno : EIO;
    std::clearerr(out);
    return error;
}

}  // namespace comid
