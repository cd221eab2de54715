// comid sim: a simulated card reader on a pseudo-terminal, a serial port or UDP.
#include <algorithm>
#include <asio.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>

#include "commands.h"
#include "log.h"
#include "simulator.h"
#include "textutil.h"
#include "uibase.h"

namespace comid {

namespace {

struct SimArgs {
    bool pty = false;
    std::string port;
    std::string param;
    std::string udp;
    std::uint16_t from = 0;
    std::string format = "line";
    std::vector<std::string> uids;
    std::string sequence;
    bool waitReader = false;
    std::uint64_t count = 0;
    double everyMs = 0;
    int delayMs = 0;
    std::string onCommand;
    int baud = 0;
    std::string split;
    int garbage = 0;
    bool zero = false;
    bool oversize = false;
    bool flip = false;
    bool cut = false;
    std::uint64_t faultEvery = 1;
    int stallMs = 0;
    bool glue = false;
    std::uint64_t disconnectAfter = 0;
    bool json = false;
};

// "N" or "N:MS".
bool parseSplit(const std::string& text, WriteCuts& cuts) {
    const std::size_t colon = text.find(':');
    const std::string pieces = text.substr(0, colon);
    const std::string pause = colon == std::string::npos ? "100" : text.substr(colon + 1);
    const auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 6 &&
               s.find_first_not_of("0123456789") == std::string::npos;
    };
    if (!digits(pieces) || !digits(pause) || std::stoi(pieces) < 1) {
        return false;
    }
    cuts.pieces = std::stoi(pieces);
    cuts.pause = std::chrono::milliseconds(std::stoi(pause));
    return true;
}

// Turns the command line into simulator options; answers why not when it cannot.
std::string toOptions(const SimArgs& args, SimOptions& options) {
    const int devices =
        (args.pty ? 1 : 0) + (args.port.empty() ? 0 : 1) + (args.udp.empty() ? 0 : 1);
    if (devices != 1) {
        return "choose one device: --pty, --port PATH or --udp HOST:PORT";
    }
    options.device = args.pty             ? SimDevice::pty
                     : !args.port.empty() ? SimDevice::port
                                          : SimDevice::udp;
    options.port = args.port;
    options.param = args.param;
    options.udpTarget = args.udp;
    options.udpFrom = args.from;
    if (!parseCardFormat(args.format, options.format)) {
        return "unknown format \"" + args.format + "\"";
    }
    for (const std::string& uid : args.uids) {
        const bool digits = !uid.empty() && uid.size() <= 10 &&
                            uid.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoull(uid) > std::numeric_limits<std::uint32_t>::max()) {
            return "a card number is 0 to 4294967295 in decimal; got \"" + uid + "\"";
        }
        options.cards.push_back(static_cast<std::uint32_t>(std::stoull(uid)));
    }
    if (!args.sequence.empty()) {
        const std::string& first = args.sequence;
        const bool digits = first.size() <= 10 &&
                            first.find_first_not_of("0123456789") == std::string::npos &&
                            !first.empty();
        if (!digits || std::stoull(first) > std::numeric_limits<std::uint32_t>::max()) {
            return "--sequence needs a card number 0 to 4294967295; got \"" + first + "\"";
        }
        options.sequence = true;
        options.sequenceFirst = static_cast<std::uint32_t>(std::stoull(first));
    }
    options.waitReader = args.waitReader;
    options.count = args.count;
    if (args.everyMs > 0) {
        options.every = std::chrono::microseconds(std::max(1LL, std::llround(args.everyMs * 1000)));
    }
    options.delay = std::chrono::milliseconds(args.delayMs);
    if (!args.onCommand.empty() && (!uibase::parseHexCommand(args.onCommand, options.onCommand) ||
                                    options.onCommand.empty())) {
        return "--on-command needs hex bytes such as \"02 52 03\"; got \"" + args.onCommand + "\"";
    }
    options.baud = args.baud;
    if (!args.split.empty() && !parseSplit(args.split, options.cuts)) {
        return "--split needs N or N:MS with N at least 1; got \"" + args.split + "\"";
    }
    options.faults.garbage = args.garbage;
    options.faults.zeroByte = args.zero;
    options.faults.oversize = args.oversize;
    options.faults.flip = args.flip;
    options.faults.cut = args.cut;
    options.faultEvery = args.faultEvery;
    options.cuts.stall = std::chrono::milliseconds(args.stallMs);
    options.glue = args.glue;
    options.disconnectAfter = args.disconnectAfter;
    return checkSimOptions(options);
}

void printSent(const SentCard& sent, bool json) {
    const std::string bytes = textutil::hexDump(sent.bytes);
    if (json) {
        std::printf(
            "{\"event\":\"sent\",\"n\":%llu,\"uid\":\"%s\",\"bytes\":\"%s\",\"t_us\":%lld%s}\n",
            static_cast<unsigned long long>(sent.n), sent.uid.c_str(), bytes.c_str(),
            static_cast<long long>(sent.tMicros), sent.damaged ? ",\"damaged\":true" : "");
    } else {
        std::printf("sent %s %s\n", sent.uid.c_str(), bytes.c_str());
    }
    std::fflush(stdout);
}

int runSim(const SimArgs& args) {
    SimOptions options;
    const std::string wrong = toOptions(args, options);
    if (!wrong.empty()) {
        logLine(LogLevel::error, "sim: " + wrong);
        return kExitUsage;
    }
    Simulator simulator(options);

    // Signals are caught before the device exists, so whoever sees its path can stop us.
    asio::io_context signalIo;
    asio::signal_set signals(signalIo, SIGINT, SIGTERM);
    signals.async_wait([&simulator](const std::error_code& error, int) {
        if (!error) {
            simulator.stop();
        }
    });
    std::thread signalWaiter([&signalIo] { signalIo.run(); });
    const auto stopWaiting = [&] {
        asio::post(signalIo, [&signals] { signals.cancel(); });
        signalWaiter.join();
    };

    if (!simulator.open()) {
        logLine(LogLevel::error, "sim: " + simulator.error());
        stopWaiting();
        return kExitUsage;
    }
    if (options.device == SimDevice::pty) {
        std::printf("%s\n", simulator.devicePath().c_str());
        std::fflush(stdout);
    }
    simulator.onSent([json = args.json](const SentCard& sent) { printSent(sent, json); });
    const SimOutcome outcome = simulator.run();
    stopWaiting();
    if (outcome == SimOutcome::failed) {
        logLine(LogLevel::error, "sim: " + simulator.error());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

void addSimCommand(CLI::App& app, const CommonOptions&, int& exitCode) {
    auto args = std::make_shared<SimArgs>();
    CLI::App* sim = app.add_subcommand(
        "sim", "a simulated card reader: sends cards to a pseudo-terminal, a serial port or UDP");
    sim->add_flag("--pty", args->pty,
                  "create a pseudo-terminal; its path (for the reader) is the first output line");
    sim->add_option("--port", args->port, "an existing serial device");
    sim->add_option("--param", args->param,
                    "the simulated reader's line (default 9600,N,8,1); with --pty a reader set to "
                    "another speed receives what a real one would: garbage");
    CLI::Option* udp =
        sim->add_option("--udp", args->udp, "send each message as one datagram to HOST:PORT");
    sim->add_option("--from", args->from, "the local UDP port to send from (default: any)")
        ->needs(udp);
    sim->add_option("--format", args->format,
                    "the kind of reader: the name of an example section (line, stx, fixed, binary, "
                    "bcd, em-hex, em-hex-crlf, binary-poll)")
        ->check(CLI::IsMember(formatNames()))
        ->capture_default_str();
    CLI::Option* uid =
        sim->add_option("--uid", args->uids, "card numbers, sent in turn (default: random ones)");
    sim->add_option("--sequence", args->sequence,
                    "numbered cards FIRST, FIRST+1, ... (to see loss and order in the output)")
        ->excludes(uid);
    sim->add_option("--count", args->count, "cards to send, then exit (0: until interrupted)")
        ->check(CLI::NonNegativeNumber);
    CLI::Option* every =
        sim->add_option("--every", args->everyMs, "send a card every MS ms (fractions too)")
            ->check(CLI::PositiveNumber);
    sim->add_option("--delay", args->delayMs,
                    "wait MS ms before the schedule starts (time for a reader to open the device)")
        ->check(CLI::NonNegativeNumber);
    sim->add_option("--on-command", args->onCommand,
                    "send a card each time the reader sends these hex bytes, e.g. \"02 52 03\"")
        ->excludes(every);
    sim->add_flag("--wait-reader", args->waitReader,
                  "with --pty: the first card only once a reader has opened the terminal");
    sim->add_option("--baud", args->baud, "pace the bytes at this line speed (10 bits a byte)")
        ->check(CLI::PositiveNumber);
    sim->add_option("--split", args->split, "N[:MS]: each message in N pieces, MS ms apart (100)");
    sim->add_option("--garbage", args->garbage, "N random bytes before each message")
        ->check(CLI::NonNegativeNumber);
    sim->add_flag("--zero", args->zero, "a zero byte inside each message");
    sim->add_flag("--oversize", args->oversize, "a message of 3000 bytes instead");
    sim->add_flag("--flip", args->flip, "one bit of one byte of each message flipped");
    sim->add_flag("--cut", args->cut, "each message cut short at a random byte");
    sim->add_option("--fault-every", args->faultEvery,
                    "the message faults hit every N-th card only, one fault at a time in turn "
                    "(1: every card, all of them)")
        ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1000000}));
    sim->add_option("--stall", args->stallMs, "a pause of MS ms in the middle of each message")
        ->check(CLI::NonNegativeNumber);
    sim->add_flag("--glue", args->glue, "two messages in one write");
    sim->add_option("--disconnect-after", args->disconnectAfter,
                    "close the device after N messages and exit")
        ->check(CLI::NonNegativeNumber);
    sim->add_flag("--json", args->json, "one JSON object a line");
    sim->callback([args, &exitCode] { exitCode = runSim(*args); });
}

}  // namespace comid
