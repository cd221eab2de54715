#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "output.h"

namespace comid {

void reserveStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free number: this one, as the ones below are open by now. Read-only,
            // so that writing to it fails as writing to a closed stream does.
            ::open("/dev/null", O_RDONLY);
        }
    }
}

bool standardOutputWritable() {
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
}

}  // namespace comid
