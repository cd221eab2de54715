// The serial device of each platform: a port opened for this process alone in raw mode, and
// reads and writes that sleep in the OS until they complete, their deadline passes or the host
// interrupts waits. Where a message begins and ends is message_cutter.h's rule, applied in
// com_communicator.cpp the same on every platform.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "com_communicator.h"
#include "gather_plan.h"

namespace kutility {
namespace serial_port {

using Clock = std::chrono::steady_clock;

// The device of the platform's numbered port (1 is the first), e.g. /dev/ttyS0 or \\.\COM1.
std::string numberedPortPath(unsigned number);

// Whether the platform's serial ports can be set to this speed at all.
bool speedSupported(int baud);

// An open port; destroying it closes the port. Every wait runs on the caller's thread. Opening
// and closing start and join no thread: a module builds and drops its transports while the
// Windows loader holds its lock, where no thread can start or end.
class Device {
public:
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    virtual ~Device() = default;

    // How a wait for input ended.
    struct Arrival {
        enum class End {
            bytes,        // `count` bytes arrived
            deadline,     // none came by the deadline
            interrupted,  // none had come when the host interrupted waits
            failed,       // the device failed: `error` is the OS error code
        };
        End end = End::deadline;
        std::size_t count = 0;
        int error = 0;
    };

    // Waits until `deadline` for input and takes all that is there in one go (at most `room`
    // bytes, at `into`; `room` is at least 1). Bytes that are there already are taken even
    // when the deadline has passed or waits are interrupted. `wakeAfter` is the fewest bytes
    // worth waking for: a platform that can let the driver wait for them does, and still takes
    // fewer at the deadline or the interruption. `gathering` says how long the wait may let the
    // driver gather bytes rather than wake at each (gather_plan.h); a platform that cannot
    // waits byte by byte.
    virtual Arrival readSome(char* into, std::size_t room, Clock::time_point deadline,
                             std::size_t wakeAfter, const Gathering& gathering) = 0;

    enum class WriteEnd { sent, stuck, failed };
    // Sends all bytes unless `deadline` passes or waits are interrupted first (stuck); `sent`
    // counts what went out, `error` is the OS error code when stuck or failed, else 0.
    virtual WriteEnd writeAll(const char* bytes, std::size_t count, Clock::time_point deadline,
                              std::size_t& sent, int& error) = 0;

    // Drops the input the OS holds for the port; answers how many bytes that was when the OS
    // can tell, else 0.
    virtual std::size_t discardInput() = 0;
};

// What closing does to the port's settings. A reader's port keeps the line it was set to; a
// tool that only tries lines on a port gives back what it found. The terminal the host runs in
// always gets its settings back: the shell relies on them.
enum class AtClose { keepSettings, restoreSettings };

// Opens `path` for this process alone, in raw mode with the line settings of `settings`.
// Answers the device, or nullptr with the OS error code (positive) in `error`.
std::unique_ptr<Device> open(const std::string& path, const SerialSettings& settings,
                             AtClose atClose, int& error);

}  // namespace serial_port
}  // namespace kutility
