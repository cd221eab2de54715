#include <cerrno>

#include "output.h"

namespace comid {

int writeText(std::FILE* out, const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0) {
        return 0;
    }
    const int error = errno != 0 ? errno : EIO;
    std::clearerr(out);
    return error;
}

}  // namespace comid
