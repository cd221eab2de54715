#include "simulator.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <optional>
#include <utility>

#include "os_error_text.h"
#include "sim_link.h"

namespace comid {

namespace {

using Clock = std::chrono::steady_clock;

// How long a finished simulator keeps a pseudo-terminal open for a reader to take the bytes.
constexpr std::chrono::seconds kLinger{5};

std::int64_t microsNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
}

std::string cardRange(CardFormat format) {
    return std::to_string(smallestCard(format)) + " to " + std::to_string(largestCard(format));
}

bool cardFits(CardFormat format, std::uint32_t card) {
    return card >= smallestCard(format) && card <= largestCard(format);
}

}  // namespace

std::string checkSimOptions(const SimOptions& options) {
    if (options.device == SimDevice::port && options.port.empty()) {
        return "no serial port named";
    }
    if (options.device == SimDevice::udp && options.udpTarget.empty()) {
        return "no UDP target named";
    }
    if (options.sequence && !options.cards.empty()) {
        return "numbered cards or given ones, not both";
    }
    if (options.sequence && !cardFits(options.format, options.sequenceFirst)) {
        return "card " + std::to_string(options.sequenceFirst) + " cannot be sent as " +
               formatName(options.format) + " (" + cardRange(options.format) + ")";
    }
    if (options.waitReader && options.device != SimDevice::pty) {
        return "waiting for the reader needs the pseudo-terminal (--pty)";
    }
    for (const std::uint32_t card : options.cards) {
        if (!cardFits(options.format, card)) {
            return "card " + std::to_string(card) + " cannot be sent as " +
                   formatName(options.format) + " (" + cardRange(options.format) + ")";
        }
    }
    if (options.every.count() < 0 || options.delay.count() < 0 || options.baud < 0 ||
        options.cuts.pieces < 1 || options.cuts.pause.count() < 0 ||
        options.cuts.stall.count() < 0 || options.faults.garbage < 0 || options.faultEvery < 1) {
        return "negative times, speeds or sizes make no sense";
    }
    if (options.every.count() > 0 && !options.onCommand.empty()) {
        return "send on a timer or on a command, not both";
    }
    if (options.baud > 0 && options.device == SimDevice::udp) {
        return "a datagram has no line speed: --baud is for serial links";
    }
    if (!options.param.empty()) {
        kutility::SerialSettings line;
        std::string why;
        if (options.device == SimDevice::udp) {
            return "a datagram has no line settings: --param is for serial links";
        }
        if (!kutility::parseSerialSettings(options.param, line, &why)) {
            return "malformed parameter text \"" + options.param + "\": " + why;
        }
    }
    return std::string();
}

struct Simulator::Impl {
    explicit Impl(SimOptions o) : options(std::move(o)), random(std::random_device{}()) {}

    SimOptions options;
    asio::io_context io;
    asio::steady_timer timer{io};
    std::unique_ptr<SimLink> link;
    std::string name;
    std::atomic<bool> stopping{false};
    bool failed = false;
    std::string error;
    std::mt19937 random;
    std::size_t nextIndex = 0;
    std::uint64_t sent = 0;
    std::uint64_t messages = 0;  // messages built, faults counted by them
    std::function<void(const SentCard&)> listener;

    // What the reader sends: matched against the command, otherwise dropped.
    std::array<char, 512> input{};
    bool receiving = false;
    bool closing = false;        // the link is going: a receive that completes is not renewed
    std::string recent;          // the last bytes received, at most the command's length
    std::uint64_t commands = 0;  // commands received and not answered yet

    void fail(const std::string& what, const std::error_code& cause) {
        if (!failed) {
            failed = true;
            error = what + ": " + kutility::osErrorText(cause);
        }
        timer.cancel();
        if (link) {
            link->cancel();
        }
    }

    void receive() {
        receiving = true;
        link->asyncReceive(asio::buffer(input),
                           [this](const std::error_code& e, std::size_t n) { received(e, n); });
    }

    void received(const std::error_code& result, std::size_t count) {
        receiving = false;
        if (closing || result == asio::error::operation_aborted) {
            return;
        }
        if (result) {
            fail("the device failed", result);
            return;
        }
        const std::string& command = options.onCommand;
        for (std::size_t i = 0; i < count && !command.empty(); ++i) {
            recent.push_back(input[i]);
            if (recent.size() > command.size()) {
                recent.erase(0, 1);
            }
            if (recent == command) {
                ++commands;
                recent.clear();
            }
        }
        receive();
    }

    // Runs handlers until `done` is set by the one of a pending operation.
    void runUntil(const bool& done) {
        while (!done) {
            if (io.stopped()) {
                io.restart();
            }
            if (io.run_one() == 0) {
                return;  // nothing pending: nothing can set it
            }
        }
    }

    bool going() const { return !stopping && !failed && link; }

    bool waitForReader() {
        if (!going()) {
            return false;
        }
        bool done = false;
        std::error_code result;
        link->asyncWaitReader([&](const std::error_code& e) {
            result = e;
            done = true;
        });
        runUntil(done);
        return done && !result && going();
    }

    bool waitUntil(Clock::time_point deadline) {
        if (!going()) {
            return false;
        }
        if (Clock::now() >= deadline) {
            return true;
        }
        bool done = false;
        std::error_code result;
        timer.expires_at(deadline);
        timer.async_wait([&](const std::error_code& e) {
            result = e;
            done = true;
        });
        runUntil(done);
        return done && !result && going();
    }

    bool write(const std::string& bytes) {
        if (!going()) {
            return false;
        }
        bool done = false;
        std::error_code result;
        link->asyncWrite(bytes, [&](const std::error_code& e) {
            result = e;
            done = true;
        });
        runUntil(done);
        if (result && result != asio::error::operation_aborted) {
            fail("cannot write to " + name, result);
        }
        return done && !result;
    }

    bool waitForCommand() {
        while (commands == 0) {
            if (!going()) {
                return false;
            }
            if (!receiving) {
                fail("the reader's input ended", asio::error::eof);
                return false;
            }
            if (io.stopped()) {
                io.restart();
            }
            io.run_one();
        }
        --commands;
        return true;
    }

    std::uint32_t nextCard() {
        if (options.sequence) {
            const std::uint32_t first = smallestCard(options.format);
            const std::uint64_t span = std::uint64_t{largestCard(options.format)} - first + 1;
            const std::uint64_t offset = options.sequenceFirst - first + nextIndex++;
            return static_cast<std::uint32_t>(first + offset % span);
        }
        if (options.cards.empty()) {
            return randomCard(options.format, random);
        }
        const std::uint32_t card = options.cards[nextIndex % options.cards.size()];
        ++nextIndex;
        return card;
    }

    // One write holding these cards, cut and paced as the options say.
    bool writeCards(const std::vector<std::pair<CardFormat, std::uint32_t>>& cards) {
        if (!link && !failed) {
            error = "the device is not open";
        }
        std::vector<SentCard> reports;
        std::string all;
        for (const auto& [format, card] : cards) {
            SentCard report;
            report.card = card;
            report.uid = expectedUid(card);
            const MessageFaults faults = faultsForNext();
            report.damaged = faults.any();
            report.bytes = faultyMessage(format, card, faults, random);
            all += report.bytes;
            reports.push_back(std::move(report));
        }
        const std::vector<Piece> pieces = cutWrite(all, options.cuts);
        // Each byte goes out when its last bit would have arrived: absolute deadlines, so
        // the pace holds however long each write takes.
        const auto byteTime =
            std::chrono::nanoseconds(options.baud > 0 ? 10'000'000'000LL / options.baud : 0);
        Clock::time_point next = Clock::now();
        for (const Piece& piece : pieces) {
            if (options.baud > 0) {
                for (const char byte : piece.bytes) {
                    next += byteTime;
                    if (!waitUntil(next) || !write(std::string(1, byte))) {
                        return false;
                    }
                }
            } else if (!write(piece.bytes)) {
                return false;
            }
            if (piece.pauseAfter.count() > 0) {
                next = std::max(next, Clock::now()) + piece.pauseAfter;
                if (!waitUntil(next)) {
                    return false;
                }
            }
        }
        const std::int64_t at = microsNow();
        for (SentCard& report : reports) {
            report.n = ++sent;
            report.tMicros = at;
            if (listener) {
                listener(report);
            }
        }
        return true;
    }

    // The faults of the next card: all of them, or with faultEvery one in turn every so often.
    MessageFaults faultsForNext() {
        const std::uint64_t n = ++messages;
        if (options.faultEvery <= 1) {
            return options.faults;
        }
        const std::vector<MessageFaults> each = options.faults.each();
        if (each.empty() || n % options.faultEvery != 0) {
            return MessageFaults();
        }
        return each[(n / options.faultEvery - 1) % each.size()];
    }

    bool sendNext(std::uint64_t cards) {
        std::vector<std::pair<CardFormat, std::uint32_t>> batch;
        for (std::uint64_t i = 0; i < cards; ++i) {
            batch.emplace_back(options.format, nextCard());
        }
        return writeCards(batch);
    }

    // A finished pseudo-terminal stays until its reader took the bytes, so none are lost by
    // closing it under the reader.
    void linger() {
        if (!going()) {
            return;
        }
        bool taken = false;
        link->asyncWaitTaken([&](const std::error_code&) { taken = true; });
        bool timerDone = false;
        timer.expires_after(kLinger);
        timer.async_wait([&](const std::error_code& e) {
            timerDone = true;
            if (!e && link) {
                link->cancel();
            }
        });
        runUntil(taken);
        timer.cancel();
        runUntil(timerDone);
    }

    void closeLink() {
        if (!link) {
            return;
        }
        closing = true;
        timer.cancel();
        // The receive handler refers to the link: let it run before the link goes. A link
        // may renew its own read (a control packet, a foreign datagram) after a cancel, and a
        // reader that keeps polling keeps completing them, so each turn cancels again.
        while (receiving) {
            link->cancel();
            if (io.stopped()) {
                io.restart();
            }
            if (io.run_one() == 0) {
                break;
            }
        }
        link.reset();
        closing = false;
    }

    SimOutcome outcome() {
        if (stopping) {
            return SimOutcome::stopped;
        }
        if (!failed) {
            fail("the device went away", asio::error::not_connected);
        }
        return SimOutcome::failed;
    }
};

Simulator::Simulator(SimOptions options) : m_impl(new Impl(std::move(options))) {}

Simulator::~Simulator() {
    try {
        m_impl->closeLink();
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing is left to tell at teardown
    }
}

bool Simulator::open() {
    Impl& d = *m_impl;
    d.closeLink();
    d.error = checkSimOptions(d.options);
    if (!d.error.empty()) {
        return false;
    }
    switch (d.options.device) {
        case SimDevice::pty: {
            std::optional<kutility::SerialSettings> line;
            if (!d.options.param.empty()) {
                line.emplace();
                kutility::parseSerialSettings(d.options.param, *line);  // checked above
            }
            d.link = openPtyLink(d.io, line, d.error);
            break;
        }
        case SimDevice::port:
            d.link = openSerialLink(d.io, d.options.port, d.options.param, d.error);
            break;
        case SimDevice::udp:
            d.link = openUdpLink(d.io, d.options.udpTarget, d.options.udpFrom, d.error);
            break;
    }
    if (!d.link) {
        return false;
    }
    d.failed = false;
    d.name = d.link->name();
    d.receive();
    return true;
}

std::string Simulator::devicePath() const {
    return m_impl->name;
}

void Simulator::onSent(std::function<void(const SentCard&)> listener) {
    m_impl->listener = std::move(listener);
}

bool Simulator::send() {
    return m_impl->sendNext(m_impl->options.glue ? 2 : 1);
}

bool Simulator::send(std::uint32_t card) {
    return send(m_impl->options.format, card);
}

bool Simulator::send(CardFormat format, std::uint32_t card) {
    return cardFits(format, card) && m_impl->writeCards({{format, card}});
}

SimOutcome Simulator::run() {
    Impl& d = *m_impl;
    const SimOptions& o = d.options;
    std::uint64_t limit = o.count;
    if (o.disconnectAfter > 0 && (limit == 0 || o.disconnectAfter < limit)) {
        limit = o.disconnectAfter;
    }
    if (o.waitReader && !d.waitForReader()) {
        return d.outcome();
    }
    if (o.delay.count() > 0 && !d.waitUntil(Clock::now() + o.delay)) {
        return d.outcome();
    }
    const Clock::time_point start = Clock::now();
    std::uint64_t ticks = 0;
    while (limit == 0 || d.sent < limit) {
        if (!d.going()) {
            return d.outcome();
        }
        bool due = true;
        if (!o.onCommand.empty()) {
            due = d.waitForCommand();
        } else if (o.every.count() > 0) {
            ++ticks;
            due = d.waitUntil(start + ticks * o.every);
        }
        std::uint64_t cards = o.glue ? 2 : 1;
        if (limit > 0) {
            cards = std::min(cards, limit - d.sent);
        }
        if (!due || !d.sendNext(cards)) {
            return d.outcome();
        }
    }
    d.linger();
    d.closeLink();
    return d.stopping ? SimOutcome::stopped : SimOutcome::finished;
}

void Simulator::stop() {
    Impl& d = *m_impl;
    d.stopping = true;
    asio::post(d.io, [&d] {
        d.timer.cancel();
        if (d.link) {
            d.link->cancel();
        }
    });
}

const std::string& Simulator::error() const {
    return m_impl->error;
}

std::uint64_t Simulator::sentCount() const {
    return m_impl->sent;
}

}  // namespace comid
