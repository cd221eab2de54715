// How long a serial wait may let the terminal driver gather what arrives instead of waking at
// each byte: a wake-up a message rather than one a byte. The rule every platform shares; a
// platform (or a driver) that cannot gather waits byte by byte, as it would without it.
//
// A wait gathers only what it can tell apart afterwards: the bytes found at the end of a
// gathering count as arriving then, as the bytes of any read do. So a gathering lasts no longer
// than the message is expected to take at the line speed (the length `len=` sets, else the last
// message's), never past the wait's deadline, and never more than half the gap while a silence
// can end the message: a message whose characters keep to the line speed is cut exactly where a
// byte-by-byte wait cuts it, and one that stops short of its expected end has its silence timed
// at most that gathering late. It does not gather where only the gap ends a message, with a NUL
// end byte (a terminal driver cannot watch for it), while a line must pause after a message
// dropped at its limit, before the first message after the line went quiet (no wait costs
// more than one wake-up for its time-out then), and, without a count, inside a line that began
// after a pause: lines are watched for when they follow one another.
#pragma once

#include <chrono>
#include <cstddef>

#include "com_communicator.h"
#include "message_cutter.h"

namespace kutility {

struct Gathering {
    using Clock = std::chrono::steady_clock;
    // Until then the wait may sleep through arriving bytes while the driver watches for the
    // end byte and wakes it when one comes (a line end may wake it too).
    Clock::time_point watchUntil = Clock::time_point::min();
    // Until then the wait may sleep without watching the line at all: the message's count is
    // not complete before. Then, byte by byte.
    Clock::time_point sleepUntil = Clock::time_point::min();
};

class KUTILITY_API GatherPlan {
public:
    using Clock = Gathering::Clock;

    // Starts over with these settings and no message seen (a port just opened).
    void reset(const SerialSettings& settings);
    // A message of `length` bytes was delivered; its last bytes came at `lastByte`.
    void delivered(std::size_t length, Clock::time_point lastByte);
    // The gathering allowed to the wait that `cutter` asks for at `now`.
    Gathering next(const MessageCutter& cutter, Clock::time_point now) const;

    // Messages this long or longer are read byte by byte: a terminal driver holds no longer
    // line than 4095 bytes.
    static constexpr std::size_t kLongestGathered = 2000;

private:
    SerialSettings m_settings;
    std::size_t m_lastLength = 0;  // 0: no message yet
    Clock::time_point m_lastEnd;
};

}  // namespace kutility
