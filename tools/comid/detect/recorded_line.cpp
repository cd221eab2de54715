#include "recorded_line.h"

#include <algorithm>
#include <cstring>

namespace comid {

std::string recordedBytes(const Recording& recording) {
    std::string all;
    for (const Arrival& arrival : recording) {
        all += arrival.bytes;
    }
    return all;
}

ReplayedLine::ReplayedLine(const Recording& recording, const kutility::SerialSettings& framing)
    : m_recording(recording),
      m_datagrams(false),
      m_cutter([this](const char*, const char*, std::size_t count) { m_dropped += count; }) {
    m_cutter.reset(framing);
    m_now = recording.empty() ? Clock::time_point() : timeOf(0);
}

ReplayedLine::ReplayedLine(const Recording& recording) : m_recording(recording), m_datagrams(true) {
    m_now = recording.empty() ? Clock::time_point() : timeOf(0);
}

ReplayedLine::Clock::time_point ReplayedLine::timeOf(std::size_t arrival) const {
    return Clock::time_point() + m_recording[arrival].at;
}

int ReplayedLine::readDatagram(MsgBuffer& buffer, int timeoutMs) {
    const Clock::time_point deadline = m_now + std::chrono::milliseconds(std::max(timeoutMs, 0));
    if (m_next < m_recording.size() && timeOf(m_next) <= deadline) {
        const std::string& datagram = m_recording[m_next++].bytes;
        m_now = std::max(m_now, timeOf(m_next - 1));
        if (datagram.size() > static_cast<std::size_t>(MsgBuffer::kCapacity)) {
            m_dropped += datagram.size();  // as the transport does: dropped, never cut
            return 0;
        }
        std::memcpy(buffer.data, datagram.data(), datagram.size());
        buffer.length = static_cast<int>(datagram.size());
        m_delivered += datagram;
        return buffer.length;
    }
    m_now = deadline;
    m_drained = m_next == m_recording.size();
    return 0;
}

int ReplayedLine::read(MsgBuffer& buffer, int timeoutMs) {
    buffer.length = 0;
    if (m_datagrams) {
        return readDatagram(buffer, timeoutMs);
    }
    using Step = kutility::MessageCutter::Step;
    Step step = m_cutter.begin(m_now, timeoutMs);
    while (step == Step::wait) {
        if (m_next < m_recording.size() && timeOf(m_next) <= m_cutter.deadline()) {
            const std::string& bytes = m_recording[m_next].bytes;
            const std::size_t count = std::min(bytes.size() - m_offset, m_cutter.room());
            std::memcpy(m_cutter.space(), bytes.data() + m_offset, count);
            m_now = std::max(m_now, timeOf(m_next));
            m_offset += count;
            if (m_offset == bytes.size()) {
                ++m_next;
                m_offset = 0;
            }
            step = m_cutter.arrived(count, m_now);
        } else {
            m_now = std::max(m_now, m_cutter.deadline());
            step = m_cutter.silence(m_now);
        }
    }
    if (step != Step::message) {
        m_drained = m_next == m_recording.size();
        return 0;
    }
    const std::size_t length = m_cutter.messageLength();
    std::memcpy(buffer.data, m_cutter.message(), length);
    buffer.length = static_cast<int>(length);
    m_delivered.append(m_cutter.message(), length);
    return buffer.length;
}

}  // namespace comid
