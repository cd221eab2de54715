#include <fcntl.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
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

struct InterruptWatch::Platform {
    explicit Platform(asio::io_context& context) : descriptor(context) {
        const int fd = g_pipe.readEnd >= 0 ? ::fcntl(g_pipe.readEnd, F_DUPFD_CLOEXEC, 0) : -1;
        if (fd >= 0) {
            std::error_code ignored;
            descriptor.assign(fd, ignored);
        }
    }
    asio::posix::stream_descriptor descriptor;
};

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

InterruptWatch::InterruptWatch(asio::io_context& context)
    : m_context(context), m_platform(std::make_unique<Platform>(context)) {}

InterruptWatch::~InterruptWatch() = default;

void waitForInterruptSignal(InterruptWatch::Platform& platform, std::function<void()> onSignal) {
    if (!platform.descriptor.is_open())
        return;
    platform.descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                   [onSignal](const std::error_code& error) {
                                       if (!error)
                                           onSignal();
                                   });
}

void cancelInterruptWait(InterruptWatch::Platform& platform) {
    std::error_code ignored;
    platform.descriptor.cancel(ignored);
}

}  // namespace detail
}  // namespace kutility
