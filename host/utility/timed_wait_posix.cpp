#include "timed_wait_posix.h"

#include <fcntl.h>

#include <asio/post.hpp>

#include "interrupt.h"
#include "interrupt_platform.h"

namespace kutility {
namespace detail {

InterruptWatch::InterruptWatch(asio::io_context& context)
    : m_context(context), m_descriptor(context) {
    // A copy of its own: asio takes the descriptor over and closes it with the watch.
    const int pipe = interruptDescriptor();
    const int fd = pipe >= 0 ? ::fcntl(pipe, F_DUPFD_CLOEXEC, 0) : -1;
    if (fd >= 0) {
        std::error_code ignored;
        m_descriptor.assign(fd, ignored);
    }
}

InterruptWatch::~InterruptWatch() = default;

void InterruptWatch::arm(std::function<void()> onInterrupt) {
    m_onInterrupt = std::move(onInterrupt);
    if (m_descriptor.is_open()) {
        m_descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                [this](const std::error_code& error) {
                                    if (!error && m_onInterrupt)
                                        m_onInterrupt();
                                });
    }
    // Checked after the wait is queued: the flag is set before the pipe is written, so an
    // interrupt is either seen here or wakes the queued wait.
    if (waitsInterrupted()) {
        asio::post(m_context, [this] {
            if (m_onInterrupt)
                m_onInterrupt();
        });
    }
}

void InterruptWatch::disarm() {
    m_onInterrupt = nullptr;
    std::error_code ignored;
    m_descriptor.cancel(ignored);
}

}  // namespace detail
}  // namespace kutility
