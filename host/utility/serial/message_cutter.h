// Where a serial message begins and ends in the bytes that arrive: the rule of every platform's
// serial transport, free of any OS call. Fed with what arrived and when, it says whether the
// read goes on (and until when), holds a message, or ends without one.
//
// A read waits until its time-out for the message's first byte: any byte, or with `start=` the
// start byte (the bytes before it are dropped). Then it goes on while bytes keep coming and
// ends at the first silence of `gap`, when the buffer is full, right after the end byte
// (`end=`), or once `len=` bytes are there; bytes behind the message are kept for the next
// read. With `end=` and `start=` but no `len=`, a start byte before the end byte restarts the
// message (a record may hold any byte, so with `len=` it is data). With both `start=` and
// `end=`, the gap ends no message: a pause inside a frame does not cut it, and a frame cut
// short ends at the next start byte. A message still going at its limit (its message time,
// SerialSettings::messageMicros of the longest message expected, after its first byte; or the
// end a caller set for the read), or interrupted before it ended, is not delivered, nor is what
// follows it before the line pauses for a gap. Every byte not delivered is reported to the drop
// sink.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "com_communicator.h"

namespace kutility {

// Why bytes were not delivered, as the transport observer is told.
namespace drop_reason {
inline constexpr const char kBeforeStart[] = "bytes before the start byte";
inline constexpr const char kRestarted[] = "message cut short by the next start byte";
inline constexpr const char kBounded[] = "message still going at the read's limit";
inline constexpr const char kInterrupted[] = "message interrupted before its end";
}  // namespace drop_reason

class KUTILITY_API MessageCutter {
public:
    using Clock = std::chrono::steady_clock;
    // Told of every byte that is not delivered: why (one of drop_reason), and the bytes.
    using DropSink = std::function<void(const char* why, const char* bytes, std::size_t count)>;

    enum class Step {
        wait,     // the read goes on: wait until deadline() for more bytes
        message,  // a message is complete: message(), messageLength()
        nothing,  // the read ends without a message
    };

    explicit MessageCutter(DropSink dropped = nullptr);

    // Starts over with these settings and nothing kept (a port just opened).
    void reset(const SerialSettings& settings);
    // The longest message expected (1 to a MsgBuffer's size), which sets each read's limit;
    // the buffer's size until it is set. Kept by reset().
    void setLongestMessage(int bytes);
    int longestMessage() const { return m_longest; }

    // Starts a read at `now` that waits `timeoutMs` for a message's first byte and ends by
    // `endBy` at the latest. The bytes kept from the last read come first, as if they arrived
    // now; a message complete among them is there at once. Answers wait or message.
    Step begin(Clock::time_point now, int timeoutMs,
               Clock::time_point endBy = Clock::time_point::max());
    // `count` bytes arrived by `now`, written at space().
    Step arrived(std::size_t count, Clock::time_point now);
    // A wait until deadline() ended with no byte; `now` is when.
    Step silence(Clock::time_point now);
    // Waits are interrupted: a message that has not ended is dropped.
    Step interrupted();

    // The device failed: drops the message in progress and answers its length (the caller
    // reports it), and forgets what was kept.
    std::size_t abandon();
    // Drops the bytes kept for the next read and answers how many (input discarded).
    std::size_t discardKept();

    // While the read waits: until when, where the next bytes go and how many fit (at least
    // one), and the fewest bytes worth waking for: a whole record (`len=` without `end=`)
    // while no message is in progress, else 1. A platform may wake sooner; when it waits for
    // more than one, it still takes fewer at the deadline.
    Clock::time_point deadline() const;
    char* space() { return m_bytes.data() + m_have; }
    std::size_t room() const { return m_bytes.size() - m_have; }
    std::size_t wakeAfter() const;

    // After Step::message, until the next begin().
    const char* message() const { return m_bytes.data(); }
    std::size_t messageLength() const { return m_taken; }

    // What a wait that lets the driver gather bytes needs to know: whether a message is in
    // progress, when its last bytes came (or the last message's, after Step::message), and
    // whether no message may begin before the line pauses for a gap (after one dropped at
    // its limit), which only a wait that sees each byte come can tell.
    bool inMessage() const { return m_inMessage; }
    Clock::time_point lastByte() const { return m_lastByte; }
    bool awaitingPause() const { return m_chattering; }

private:
    // Looks at the bytes not looked at yet; answers wait while no message began.
    Step scan(Clock::time_point now);
    Step deliver(std::size_t length);
    Step dropMessage(const char* why);
    void drop(const char* bytes, std::size_t count, const char* why) const;
    // The bytes before a start byte, kept until they are reported (at most a buffer's worth).
    void skip(std::size_t count);
    void reportSkipped();
    void discardFront(std::size_t count);
    Step noMessageBy(Clock::time_point now);

    // Whether a silence of `gap` ends the message in progress.
    bool gapEnds() const;

    SerialSettings m_settings;
    std::chrono::microseconds m_gap{0};
    int m_longest = MsgBuffer::kCapacity;
    DropSink m_dropped;

    std::array<char, MsgBuffer::kCapacity> m_bytes{};
    std::size_t m_have = 0;     // bytes held: the message in progress first, then kept ones
    std::size_t m_taken = 0;    // the front bytes delivered, let go at the next begin()
    std::size_t m_scanned = 0;  // bytes of the message in progress looked at already
    std::string m_skipped;      // bytes before the start byte, not reported yet
    bool m_inMessage = false;
    bool m_chattering = false;  // a message was dropped at its limit; the line has not paused

    std::chrono::microseconds m_messageTime{0};
    Clock::time_point m_firstByteBy;  // the read's time-out
    Clock::time_point m_endBy;        // the end its caller set
    Clock::time_point m_limitAt;      // the message's limit, from its first byte
    Clock::time_point m_lastByte;
};

}  // namespace kutility
