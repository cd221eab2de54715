// A simulated card reader: sends cards the way a reader of a given kind does, to a
// pseudo-terminal it creates, an existing serial port or a UDP address, with faults on request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card_formats.h"
#include "sim_message.h"

namespace comid {

enum class SimDevice { pty, port, udp };

struct SimOptions {
    // Where the cards go.
    SimDevice device = SimDevice::pty;
    std::string port;  // SimDevice::port: a device path, or "3" / "COM3"
    // The simulated reader's line settings ("9600,E,7,1"). SimDevice::port: the port is set to
    // them (empty: 9600,N,8,1). SimDevice::pty: the line is played as a UART, so a reader that
    // sets the terminal to another speed receives what a real one would (empty: every byte
    // arrives as written).
    std::string param;
    std::string udpTarget;      // SimDevice::udp: the reader's "host:port"
    std::uint16_t udpFrom = 0;  // SimDevice::udp: the local port to send from; 0: any

    // What is sent.
    CardFormat format = CardFormat::line;
    std::vector<std::uint32_t> cards;  // sent in turn, over and over; empty: random cards
    // Instead of `cards`: numbered cards from this one on (after the largest card the kind
    // can carry, from its smallest again), so a reader's output shows loss and order.
    bool sequence = false;
    std::uint32_t sequenceFirst = 1;
    std::uint64_t count = 0;  // run(): cards to send before it finishes; 0: no limit

    // When run() sends: one card per period (the first after one period), or one each time
    // the reader sends the command bytes; with neither, back to back.
    std::chrono::microseconds every{0};
    // run(): a pause before the schedule starts, e.g. for a reader to open the device first.
    std::chrono::milliseconds delay{0};
    std::string onCommand;  // raw bytes, e.g. "\x02\x52\x03"
    // run(): the first card only once a reader has opened the pseudo-terminal and discarded
    // what was pending there, so none is lost to its opening.
    bool waitReader = false;
    // Bytes paced at this line speed (10 bits a byte, each written when it would have
    // arrived); 0: each piece written at once.
    int baud = 0;

    // Faults.
    MessageFaults faults;  // garbage before the message, a zero byte, oversize, a flip, a cut
    // The faults hit every this many cards (the others are sent clean), one fault at a time,
    // in turn; 1: every card, with all of them.
    std::uint64_t faultEvery = 1;
    WriteCuts cuts;                     // split into pieces, stall in the middle
    bool glue = false;                  // two cards in one write
    std::uint64_t disconnectAfter = 0;  // run(): close the device after this many cards
};

// Why the options cannot be used; empty when they can.
std::string checkSimOptions(const SimOptions& options);

// One card written, reported once its last byte is out.
struct SentCard {
    std::uint64_t n = 0;  // 1 for the simulator's first card
    std::uint32_t card = 0;
    std::string uid;           // what the module answers for it: the card as ten digits
    std::string bytes;         // every byte written for this card, garbage included
    bool damaged = false;      // a message fault hit it
    std::int64_t tMicros = 0;  // steady_clock (CLOCK_MONOTONIC) microseconds at its last byte
};

enum class SimOutcome {
    finished,  // run(): count or disconnect-after reached; the device is closed
    stopped,   // stop() was called
    failed,    // the device failed; error() says how
};

// send() and run() block the calling thread; use one thread at a time for them. stop() may
// be called from any thread, also before or during open(): it ends a wait or a write at once.
class Simulator {
public:
    explicit Simulator(SimOptions options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Creates the pseudo-terminal, opens the port or binds the UDP socket, and starts
    // listening to the reader. False with error() set when the options are unusable or the
    // device cannot be had.
    bool open();
    // The pseudo-terminal's slave path (what a reader opens), the port, or the UDP target.
    std::string devicePath() const;

    // Called on the sending thread for every card written.
    void onSent(std::function<void(const SentCard&)> listener);

    // Sends now, with the options' faults and pacing: the next card of the options (two with
    // glue), or the given card. True once written; false when stopped, when the device
    // failed, or when the card is outside 0..largestCard(format).
    bool send();
    bool send(std::uint32_t card);
    bool send(CardFormat format, std::uint32_t card);

    // Sends on the options' schedule until count or disconnect-after is reached (then waits,
    // at most a few seconds, until a reader on a pseudo-terminal has taken the bytes, and
    // closes the device), until stop(), or until the device fails.
    SimOutcome run();
    void stop();

    const std::string& error() const;
    std::uint64_t sentCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace comid
