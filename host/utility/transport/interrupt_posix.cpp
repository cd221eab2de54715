#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "interrupt_platform.h"

namespace kutility {
namespace detail {

namespace {

// A pipe that holds a byte while waits are interrupted: readable, it wakes every wait on it.
// Made when the library loads, so a signal handler never has to create it.
struct InterruptPipe {
    int readEnd = -1;
    int writeEnd = -1;

    InterruptPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
};

const InterruptPipe g_pipe;

}  // namespace

int interruptDescriptor() {
    return g_pipe.readEnd;
}

void raiseInterruptSignal() {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_pipe.writeEnd, &byte, 1);
    errno = saved;
}

void lowerInterruptSignal() {
    char drain[64];
    while (::read(g_pipe.readEnd, drain, sizeof drain) > 0) {
    }
}

}  // namespace detail
}  // namespace kutility
