#include "read_limit_explain.h"

#include "com_communicator.h"
#include "read_limit.h"
#include "tzstring.h"

namespace comid {

namespace {

// A read that can last longer than this gets a hint how to shorten it.
constexpr double kLongReadSeconds = 10.0;

std::string duration(std::chrono::microseconds time) {
    const double ms = static_cast<double>(time.count()) / 1000.0;
    return ms >= 10000.0 ? TZString::Format("%.1f s", ms / 1000.0)
                         : TZString::Format("%.0f ms", ms);
}

}  // namespace

std::vector<std::string> readLimitLines(const ReaderSettings& config) {
    std::vector<std::string> lines;
    kutility::SerialSettings line;
    const bool serial = config.serial() && kutility::parseSerialSettings(config.param, line);
    if (config.serial() && !serial) {
        return lines;  // the parameter text is explained as malformed already
    }
    const LongestMessage longest = longestMessage(config.rules(), serial ? &line : nullptr);
    const ReadLimit limit = readLimit(config.timeout, longest.bytes, serial ? &line : nullptr);
    std::string how = "a card read lasts at most " + duration(limit.total()) + ": up to " +
                      duration(limit.firstByte) + " (timeouts) for a message to begin, then " +
                      duration(limit.message);
    if (serial) {
        how += TZString::Format(
            " for it and any further reads: the longest message these settings take, %d bytes "
            "(%s), with its characters a gap apart and one more allowed for, %d x (%.2f ms gap "
            "+ %.2f ms a character at %d baud)",
            longest.bytes, longest.why.c_str(), longest.bytes + 1,
            line.effectiveGapMicros() / 1000.0, line.characterMicros() / 1000.0, line.baud);
    } else {
        how += " for the datagrams that complete it (one more time-out)";
    }
    lines.push_back(how);
    lines.push_back(serial ? "a message no longer than that whose characters come within the gap "
                             "of each other is always delivered; a line that keeps sending past "
                             "the limit gives no card"
                           : "a message in one datagram, or completed by datagrams within that "
                             "time, is delivered; datagrams that keep coming past the limit "
                             "give no card");
    if (serial && longest.bytes == MsgBuffer::kCapacity &&
        static_cast<double>(limit.total().count()) / 1e6 > kLongReadSeconds) {
        lines.push_back(
            "hint: nothing here limits a message's length, so noise can hold a read that long; "
            "number-length, fix-length, max-length or len=N in param shortens it");
    }
    return lines;
}

}  // namespace comid
