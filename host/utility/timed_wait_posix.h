// One asynchronous operation raced against its deadline and the host's interrupt, on a private
// io_context run by the caller's thread: the thread sleeps in the OS until one of them comes.
// POSIX only: on Windows an asio timer runs a thread of asio's, which a module's start-up and
// shut-down (under the loader's lock) could neither start nor join.
#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>

namespace kutility {
namespace detail {

// Wakes a wait on its context when the host interrupts waits (the interrupt pipe turns
// readable).
class InterruptWatch {
public:
    explicit InterruptWatch(asio::io_context& context);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // `onInterrupt` runs inside the context's run() once waits are interrupted (at once when
    // they are already). disarm() withdraws it.
    void arm(std::function<void()> onInterrupt);
    void disarm();

private:
    asio::io_context& m_context;
    asio::posix::stream_descriptor m_descriptor;  // a copy of the pipe's read end
    std::function<void()> m_onInterrupt;
};

class TimedWait {
public:
    using Clock = std::chrono::steady_clock;

    explicit TimedWait(asio::io_context& context)
        : m_context(context), m_timer(context), m_interrupt(context) {}

    // `start(done)` starts the operation, whose handler must call done(); `cancel()` cancels it
    // when the deadline passes or the host interrupts. Returns once the handler has run.
    template <class Start, class Cancel>
    void run(Clock::time_point deadline, Start start, Cancel cancel) {
        m_context.restart();
        start([this] {
            m_timer.cancel();
            m_interrupt.disarm();
        });
        m_timer.expires_at(deadline);
        m_timer.async_wait([cancel](const std::error_code& error) mutable {
            if (!error)
                cancel();
        });
        m_interrupt.arm([this, cancel]() mutable {
            cancel();
            m_timer.cancel();
        });
        m_context.run();
    }

private:
    asio::io_context& m_context;
    asio::steady_timer m_timer;
    InterruptWatch m_interrupt;
};

}  // namespace detail
}  // namespace kutility
