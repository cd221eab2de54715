// What a reader sent during one presentation of a card, as it arrived, and a transport that
// plays it back on a clock of its own: through the serial rule of where messages end for the
// section being tried, or datagram by datagram. Every section can so be tried on the same bytes
// as if the module had read them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "com_communicator.h"
#include "communicator.h"
#include "message_cutter.h"

namespace comid {

struct Arrival {
    std::chrono::microseconds at{0};  // from the start of the recording
    std::string bytes;                // what came then (a datagram over UDP)
};
using Recording = std::vector<Arrival>;

// All the bytes of a recording, in order.
std::string recordedBytes(const Recording& recording);

class ReplayedLine : public ICommunicator {
public:
    // Serial: the bytes cut into messages by `framing` (its gap, end=, len=, start=).
    ReplayedLine(const Recording& recording, const kutility::SerialSettings& framing);
    // UDP: each arrival is one message.
    explicit ReplayedLine(const Recording& recording);

    int open(const std::string&, const std::string&) override { return 0; }
    int close() override { return 0; }
    // A command is not answered again: the recording holds what the reader answered.
    int write(const char*, int count) override { return count; }
    int read(MsgBuffer& buffer, int timeoutMs) override;
    // What was recorded is never thrown away: it is what is being looked at.
    void discardInput() override {}
    bool isOpen() const override { return true; }

    // Every byte was offered and the last read found nothing more: the trial is over.
    bool drained() const { return m_drained; }
    // Bytes the cutting rule did not deliver (before a start byte, an unfinished message, ...).
    std::size_t droppedBytes() const { return m_dropped; }
    // The bytes delivered since forgetDelivered(): a card's first read and its further reads.
    const std::string& delivered() const { return m_delivered; }
    void forgetDelivered() { m_delivered.clear(); }

private:
    using Clock = kutility::MessageCutter::Clock;
    Clock::time_point timeOf(std::size_t arrival) const;
    int readDatagram(MsgBuffer& buffer, int timeoutMs);

    const Recording& m_recording;
    bool m_datagrams;
    kutility::MessageCutter m_cutter;
    std::size_t m_next = 0;    // the next arrival to offer
    std::size_t m_offset = 0;  // how much of it was taken already (the buffer was full)
    Clock::time_point m_now;
    bool m_drained = false;
    std::size_t m_dropped = 0;
    std::string m_delivered;
};

}  // namespace comid
