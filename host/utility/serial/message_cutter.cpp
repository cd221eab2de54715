#include "message_cutter.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kutility {

MessageCutter::MessageCutter(DropSink dropped) : m_dropped(std::move(dropped)) {
    m_skipped.reserve(m_bytes.size());  // no allocation while reading
    reset(SerialSettings());
}

void MessageCutter::setLongestMessage(int bytes) {
    m_longest = std::min(std::max(bytes, 1), static_cast<int>(MsgBuffer::kCapacity));
}

bool MessageCutter::gapEnds() const {
    return m_settings.startByte < 0 || m_settings.endByte < 0;
}

void MessageCutter::reset(const SerialSettings& settings) {
    m_settings = settings;
    m_gap = std::chrono::microseconds(settings.effectiveGapMicros());
    m_have = 0;
    m_taken = 0;
    m_scanned = 0;
    m_skipped.clear();
    m_inMessage = false;
    m_chattering = false;
}

MessageCutter::Step MessageCutter::begin(Clock::time_point now, int timeoutMs,
                                         Clock::time_point endBy) {
    discardFront(m_taken);
    m_taken = 0;
    m_scanned = 0;
    m_inMessage = false;
    const int timeout = std::max(timeoutMs, 0);
    m_endBy = endBy;
    m_firstByteBy = std::min(now + std::chrono::milliseconds(timeout), endBy);
    // A read of `len=` bytes never holds more than that.
    const int longest = m_settings.length > 0 ? std::min(m_longest, m_settings.length) : m_longest;
    m_messageTime = std::chrono::microseconds(m_settings.messageMicros(longest));
    const Step step = scan(now);
    // Even a time-out of 0 takes one look at what the device has sent.
    return step == Step::nothing ? Step::wait : step;
}

MessageCutter::Step MessageCutter::arrived(std::size_t count, Clock::time_point now) {
    m_have += std::min(count, room());
    return scan(now);
}

MessageCutter::Step MessageCutter::silence(Clock::time_point now) {
    if (!m_inMessage) {
        return noMessageBy(now);
    }
    // The gap ends the message only if it came before the limit: a message still going at
    // the limit is dropped however it ends later.
    const Clock::time_point silenceEnds = m_lastByte + m_gap;
    if (gapEnds() && now >= silenceEnds && silenceEnds <= m_limitAt) {
        return deliver(m_have);
    }
    if (now >= m_limitAt) {
        return dropMessage(drop_reason::kBounded);
    }
    return Step::wait;
}

MessageCutter::Step MessageCutter::interrupted() {
    if (m_inMessage) {
        return dropMessage(drop_reason::kInterrupted);
    }
    reportSkipped();
    return Step::nothing;
}

std::size_t MessageCutter::abandon() {
    const std::size_t unfinished = m_inMessage ? m_have : 0;
    reportSkipped();
    m_have = 0;
    m_taken = 0;
    m_inMessage = false;
    m_chattering = false;
    return unfinished;
}

std::size_t MessageCutter::discardKept() {
    const std::size_t kept = m_have - m_taken;
    m_have = 0;
    m_taken = 0;
    m_inMessage = false;
    m_chattering = false;
    return kept;
}

MessageCutter::Clock::time_point MessageCutter::deadline() const {
    if (!m_inMessage) {
        return m_firstByteBy;
    }
    return gapEnds() ? std::min(m_lastByte + m_gap, m_limitAt) : m_limitAt;
}

std::size_t MessageCutter::wakeAfter() const {
    if (m_settings.length > 0 && m_settings.endByte < 0 && !m_inMessage) {
        return static_cast<std::size_t>(m_settings.length);
    }
    return 1;
}

MessageCutter::Step MessageCutter::scan(Clock::time_point now) {
    const int start = m_settings.startByte;
    const int end = m_settings.endByte;
    const auto length = static_cast<std::size_t>(m_settings.length);
    if (!m_inMessage) {
        if (m_have == 0) {
            return noMessageBy(now);
        }
        // What keeps coming without a pause behind a message dropped at its limit is more of
        // it: no message begins before the line has been silent for a gap.
        if (m_chattering && now - m_lastByte < m_gap) {
            drop(m_bytes.data(), m_have, drop_reason::kBounded);
            m_have = 0;
            m_lastByte = now;
            return noMessageBy(now);
        }
        m_chattering = false;
        std::size_t first = 0;
        if (start >= 0) {
            const void* hit = std::memchr(m_bytes.data(), start, m_have);
            if (hit == nullptr) {
                skip(m_have);
                m_have = 0;
                return noMessageBy(now);
            }
            first = static_cast<std::size_t>(static_cast<const char*>(hit) - m_bytes.data());
        }
        skip(first);
        discardFront(first);
        reportSkipped();
        m_inMessage = true;
        m_scanned = start >= 0 ? 1 : 0;  // the start byte is neither an end nor a restart
        m_limitAt = m_endBy - now > m_messageTime ? now + m_messageTime : m_endBy;
    }
    m_lastByte = now;

    // A start byte restarts the message only where a record cannot hold it as data.
    if (start >= 0 && end >= 0 && length == 0) {
        const auto endByte = static_cast<char>(end);
        const auto startByte = static_cast<char>(start);
        for (std::size_t i = m_scanned; i < m_have; ++i) {
            if (m_bytes[i] == endByte) {
                return deliver(i + 1);
            }
            if (m_bytes[i] == startByte) {
                drop(m_bytes.data(), i, drop_reason::kRestarted);
                discardFront(i);
                i = 0;  // the new start byte, now first; the loop goes on behind it
            }
        }
        m_scanned = m_have;
    } else {
        const std::size_t limit = length > 0 ? std::min(m_have, length) : m_have;
        if (end >= 0 && m_scanned < limit) {
            const char* from = m_bytes.data() + m_scanned;
            const void* hit = std::memchr(from, end, limit - m_scanned);
            if (hit != nullptr) {
                return deliver(m_scanned +
                               static_cast<std::size_t>(static_cast<const char*>(hit) - from) + 1);
            }
        }
        m_scanned = limit;
    }
    if (length > 0 && m_have >= length) {
        return deliver(length);
    }
    if (m_have == m_bytes.size()) {
        return deliver(m_have);
    }
    if (now >= m_limitAt) {
        return dropMessage(drop_reason::kBounded);
    }
    return Step::wait;
}

MessageCutter::Step MessageCutter::deliver(std::size_t length) {
    m_taken = length;
    m_inMessage = false;
    reportSkipped();
    return Step::message;
}

MessageCutter::Step MessageCutter::dropMessage(const char* why) {
    m_chattering = why == drop_reason::kBounded && gapEnds();
    drop(m_bytes.data(), m_have, why);
    m_have = 0;
    m_inMessage = false;
    reportSkipped();
    return Step::nothing;
}

MessageCutter::Step MessageCutter::noMessageBy(Clock::time_point now) {
    if (now < m_firstByteBy) {
        return Step::wait;
    }
    reportSkipped();
    return Step::nothing;
}

void MessageCutter::drop(const char* bytes, std::size_t count, const char* why) const {
    if (count > 0 && m_dropped) {
        m_dropped(why, bytes, count);
    }
}

void MessageCutter::skip(std::size_t count) {
    if (m_skipped.size() + count > m_bytes.size()) {
        reportSkipped();
    }
    m_skipped.append(m_bytes.data(), count);
}

void MessageCutter::reportSkipped() {
    drop(m_skipped.data(), m_skipped.size(), drop_reason::kBeforeStart);
    m_skipped.clear();
}

void MessageCutter::discardFront(std::size_t count) {
    if (count == 0) {
        return;
    }
    std::memmove(m_bytes.data(), m_bytes.data() + count, m_have - count);
    m_have -= count;
}

}  // namespace kutility
