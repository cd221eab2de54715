// comid detect: finds the section, the line speed and the framing of an unknown reader by
// watching it while cards are presented, and prints the section ready to paste (or adds it to a
// configuration).
#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "candidates.h"
#include "commands.h"
#include "config_text.h"
#include "detector.h"
#include "file_path.h"
#include "install_layout.h"
#include "json.h"
#include "log.h"
#include "os_error_text.h"
#include "output.h"
#include "profile.h"
#include "program_folder.h"
#include "scratch_folder.h"
#include "section_writer.h"
#include "settings_warnings.h"
#include "stop_signal.h"
#include "textutil.h"
#include "uibase.h"

namespace comid {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The speeds tried, the commonest first.
constexpr int kSpeeds[] = {9600, 115200, 19200, 38400, 57600};
// A presentation ends after this much silence, or this long after its first byte.
constexpr std::chrono::milliseconds kPresentationEnds{300};
constexpr std::chrono::milliseconds kLongestPresentation{2000};
// How long one listening turn waits for a reader that sends on its own.
constexpr std::chrono::milliseconds kListenTurn{1000};
// The silence that separates arrivals in a recording: short, so that each section's own gap
// can be applied to it afterwards.
constexpr const char* kRecordingGap = "gap=2";

struct DetectOptions {
    std::string port;
    std::string udp;
    std::string param;    // one line to listen on, instead of trying the common ones
    std::string section;  // the one section to try
    std::string config;
    std::string write;
    int seconds = 60;
    bool json = false;
    bool noCommands = false;
};

void progress(const std::string& line) {
    logLine(LogLevel::info, "detect: " + line);
}

// Where the presentations come from: a serial port set to one line after the other, or a UDP
// socket.
class Source {
public:
    virtual ~Source() = default;
    // The line heard on now, in words.
    virtual std::string lineName() const = 0;
    // Waits up to `wait` for a first byte, then records until the presentation ends. Sends
    // `command` (hex) first when it is not empty. Empty when nothing came.
    virtual Presentation listen(std::chrono::milliseconds wait, const std::string& command) = 0;
    // Moves on to the next line to try; false where there is only one.
    virtual bool nextLine() = 0;
    // Opens it; answers where it listens, or "" with why in `error`.
    virtual std::string open(std::string& error) = 0;
    // Why it failed (the device went away), "" while it works.
    const std::string& failure() const { return m_failure; }

protected:
    std::string m_failure;
};

class SerialSource : public Source {
public:
    SerialSource(std::string port, std::vector<kutility::SerialSettings> lines)
        : m_port(std::move(port)), m_lines(std::move(lines)) {
        // The installer's port is left as detect found it, whichever line was tried last.
        m_comm.setRestoreAtClose(true);
    }

    std::string open(std::string& error) override { return reopen(error) ? m_path : ""; }

    std::string lineName() const override { return kutility::formatSerialSettings(m_line); }

    bool nextLine() override {
        if (m_lines.size() < 2) {
            return false;
        }
        m_current = (m_current + 1) % m_lines.size();
        return reopen(m_failure);
    }

    Presentation listen(std::chrono::milliseconds wait, const std::string& command) override {
        Presentation heard;
        heard.line = m_line;
        heard.command = command;
        if (!command.empty()) {
            sendComCmd(command, m_comm, false);
        }
        const Clock::time_point start = Clock::now();
        Clock::time_point until = start + wait;
        Clock::time_point first;
        while (!stopRequested()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) {
                break;
            }
            MsgBuffer burst;
            const int got = m_comm.read(burst, static_cast<int>(left.count()));
            if (got < 0) {
                m_failure = "the port failed: " + kutility::osErrorText(-got);
                break;
            }
            if (got == 0) {
                continue;
            }
            const Clock::time_point now = Clock::now();
            if (heard.recording.empty()) {
                first = now;
            }
            heard.recording.push_back(
                {std::chrono::duration_cast<std::chrono::microseconds>(now - start),
                 std::string(burst.data, static_cast<std::size_t>(got))});
            until = std::min(now + kPresentationEnds, first + kLongestPresentation);
        }
        return heard;
    }

private:
    bool reopen(std::string& error) {
        m_comm.close();
        m_line = m_lines[m_current];
        const std::string param = kutility::formatSerialSettings(m_line) + "," + kRecordingGap;
        const int result = m_comm.open(m_port, param);
        if (result != 0) {
            error = "cannot open the port " + textutil::quoted(m_port) + ": " +
                    (result < 0 ? std::string("the port text is malformed")
                                : kutility::osErrorText(result));
            return false;
        }
        m_path = m_comm.devicePath();
        return true;
    }

    std::string m_port;
    std::string m_path;
    std::vector<kutility::SerialSettings> m_lines;
    std::size_t m_current = 0;
    kutility::SerialSettings m_line;
    COMCommunicator m_comm;
};

class UdpSource : public Source {
public:
    explicit UdpSource(std::string listen) : m_listen(std::move(listen)), m_socket(m_io) {}

    std::string open(std::string& error) override {
        const std::size_t colon = m_listen.rfind(':');
        std::string host = colon == std::string::npos ? "0.0.0.0" : m_listen.substr(0, colon);
        const std::string port = colon == std::string::npos ? m_listen : m_listen.substr(colon + 1);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        std::error_code failed;
        asio::ip::udp::resolver resolver(m_io);
        const auto found = resolver.resolve(host, port, asio::ip::udp::resolver::passive, failed);
        if (failed || found.empty()) {
            error = "cannot listen on " + textutil::quoted(m_listen) + ": " +
                    kutility::osErrorText(failed);
            return std::string();
        }
        const asio::ip::udp::endpoint at = *found.begin();
        m_socket.open(at.protocol(), failed);
        if (!failed) {
            m_socket.bind(at, failed);
        }
        if (failed) {
            error = "cannot listen on " + textutil::quoted(m_listen) + ": " +
                    kutility::osErrorText(failed);
            return std::string();
        }
        return m_listen;
    }

    std::string lineName() const override { return "UDP " + m_listen; }
    bool nextLine() override { return false; }

    Presentation listen(std::chrono::milliseconds wait, const std::string&) override {
        Presentation heard;
        const Clock::time_point start = Clock::now();
        Clock::time_point until = start + wait;
        Clock::time_point first;
        std::array<char, 65536> datagram{};
        while (!stopRequested() && Clock::now() < until) {
            asio::ip::udp::endpoint from;
            std::error_code failed;
            std::size_t got = 0;
            bool done = false;
            m_socket.async_receive_from(asio::buffer(datagram), from,
                                        [&](const std::error_code& e, std::size_t n) {
                                            failed = e;
                                            got = n;
                                            done = true;
                                        });
            // In slices, so that a stop is seen at once.
            m_io.restart();
            while (!done && !stopRequested() && Clock::now() < until) {
                m_io.run_for(std::chrono::milliseconds(50));
            }
            if (!done) {
                m_socket.cancel();
                m_io.restart();
                m_io.run();
                break;
            }
            if (failed) {
                continue;  // an ICMP error of an earlier send: the wait goes on
            }
            // One reader a presentation: another sender's datagrams are not this card's.
            const std::string sender = from.address().to_string();
            if (!heard.recording.empty() && sender != heard.sender) {
                continue;
            }
            const Clock::time_point now = Clock::now();
            if (heard.recording.empty()) {
                first = now;
                heard.sender = sender;
            }
            heard.recording.push_back(
                {std::chrono::duration_cast<std::chrono::microseconds>(now - start),
                 std::string(datagram.data(), got)});
            until = std::min(now + kPresentationEnds, first + kLongestPresentation);
        }
        return heard;
    }

private:
    std::string m_listen;
    asio::io_context m_io;
    asio::ip::udp::socket m_socket;
};

// The read commands of the polled readers among the candidates, each once.
std::vector<std::string> readCommands(const std::vector<Candidate>& candidates) {
    std::vector<std::string> commands;
    for (const Candidate& candidate : candidates) {
        const std::string& command = candidate.settings.readCmd;
        if (candidate.refusal.empty() && !command.empty() &&
            std::find(commands.begin(), commands.end(), command) == commands.end()) {
            commands.push_back(command);
        }
    }
    return commands;
}

std::string describe(const Ranked& ranked) {
    std::string text = "[" + ranked.candidate->section + "] gives " + ranked.trial.uids.front();
    if (ranked.trial.uids.size() > 1) {
        text += " (" + std::to_string(ranked.trial.uids.size()) + " cards)";
    }
    if (!ranked.trial.noCards.empty()) {
        text += ", and no card from " + std::to_string(ranked.trial.noCards.size()) +
                (ranked.trial.noCards.size() == 1 ? " message: " : " messages: ") +
                ranked.trial.noCards.front().reason;
    }
    return text;
}

// Why a section read no card from a presentation, in words.
std::string silenceOf(const Trial& trial) {
    if (!trial.noCards.empty()) {
        return trial.noCards.front().reason;
    }
    return trial.droppedBytes > 0 ? "its framing takes no message from these bytes" : "no message";
}

void tellHearing(const Presentation& heard, const Hearing& hearing, std::size_t n) {
    const std::string bytes = recordedBytes(heard.recording);
    progress("presentation " + std::to_string(n) + ": " + std::to_string(bytes.size()) +
             " bytes at " +
             (heard.sender.empty() ? kutility::formatSerialSettings(heard.line)
                                   : "UDP from " + heard.sender) +
             (heard.command.empty() ? "" : " after the command " + heard.command) + ": " +
             textutil::hexDump(bytes.substr(0, 64)) + (bytes.size() > 64 ? " ..." : ""));
    // Garbage is only a sign of a wrong speed where no section reads the bytes: a binary
    // record may be full of high bytes.
    if (!hearing.look.note.empty() && (hearing.ranked.empty() || !hearing.look.garbled)) {
        progress("  " + hearing.look.note);
    }
    for (const Ranked& ranked : hearing.ranked) {
        progress("  " + describe(ranked));
    }
    if (!hearing.rivals.empty()) {
        std::string names = "[" + hearing.ranked.front().candidate->section + "]";
        for (const Ranked* rival : hearing.rivals) {
            names += " and [" + rival->candidate->section + "]";
        }
        progress("  " + names +
                 " read this card as different numbers: present other cards (three different "
                 "ones decide for the stricter section), or compare with the number printed on "
                 "it and choose with --section");
    }
    if (!hearing.ranked.empty()) {
        return;
    }
    // The sections that read nothing, by why.
    std::vector<std::pair<std::string, std::string>> reasons;
    for (const Ranked& ranked : hearing.silent) {
        const std::string why = silenceOf(ranked.trial);
        auto same = std::find_if(reasons.begin(), reasons.end(),
                                 [&why](const auto& entry) { return entry.first == why; });
        if (same == reasons.end()) {
            reasons.emplace_back(why, "[" + ranked.candidate->section + "]");
        } else {
            same->second += ", [" + ranked.candidate->section + "]";
        }
    }
    for (const auto& entry : reasons) {
        progress("  no card from " + entry.second + ": " + entry.first);
    }
}

std::string presentationsJson(const Detector& detector) {
    std::string cards = "[";
    for (std::size_t i = 0; i < detector.presentations().size(); ++i) {
        const Presentation& heard = detector.presentations()[i];
        const Hearing& hearing = detector.hearings()[i];
        const Ranked* best = hearing.ranked.empty() ? nullptr : &hearing.ranked.front();
        cards += std::string(i == 0 ? "" : ",") + "{\"n\":" + std::to_string(i + 1) + ",\"line\":" +
                 jsonString(heard.sender.empty() ? kutility::formatSerialSettings(heard.line)
                                                 : heard.sender) +
                 ",\"bytes\":" + jsonString(textutil::hexDump(recordedBytes(heard.recording))) +
                 ",\"section\":" + jsonString(best != nullptr ? best->candidate->section : "") +
                 ",\"uid\":" + jsonString(best != nullptr ? best->trial.uids.front() : "") + "}";
    }
    return cards + "]";
}

class Detection {
public:
    explicit Detection(const DetectOptions& options) : m_options(options) {}

    int run() {
        std::string error;
        if (!loadSections(error)) {
            progress(error);
            return kExitUsage;
        }
        const bool udp = !m_options.udp.empty();
        m_candidates = loadCandidates(*m_config, udp);
        if (!m_options.section.empty()) {
            m_candidates.erase(std::remove_if(m_candidates.begin(), m_candidates.end(),
                                              [this](const Candidate& c) {
                                                  return textutil::lowerAscii(c.section) !=
                                                         textutil::lowerAscii(m_options.section);
                                              }),
                               m_candidates.end());
            if (m_candidates.empty()) {
                progress("there is no section [" + m_options.section + "] for a " +
                         (udp ? "UDP" : "serial") + " reader in " + m_configName);
                return kExitUsage;
            }
        }
        if (m_candidates.empty()) {
            progress("no section of " + m_configName + " is for a " + (udp ? "UDP" : "serial") +
                     " reader");
            return kExitUsage;
        }
        std::unique_ptr<Source> source;
        if (udp) {
            source = std::make_unique<UdpSource>(m_options.udp);
        } else {
            std::vector<kutility::SerialSettings> lines;
            if (!linesToTry(lines, error)) {
                progress(error);
                return kExitUsage;
            }
            source = std::make_unique<SerialSource>(m_options.port, lines);
        }
        const std::string where = source->open(error);
        if (where.empty()) {
            progress(error);
            finish(nullptr);
            return kExitFailed;
        }
        m_detector = std::make_unique<Detector>(m_candidates, udp);
        Detector& detector = *m_detector;
        const std::vector<std::string> commands =
            m_options.noCommands || udp ? std::vector<std::string>() : readCommands(m_candidates);
        progress("listening on " + where + ", trying " + std::to_string(m_candidates.size()) +
                 " sections of " + m_configName + "; present a card, then again (" +
                 std::to_string(m_options.seconds) + " s at most)");
        if (!commands.empty()) {
            progress(
                "sending the read commands of the polled sections too (--no-commands "
                "keeps them from hardware you do not know)");
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(m_options.seconds);
        progress("at " + source->lineName());
        while (!detector.settled() && !stopRequested() && Clock::now() < deadline &&
               source->failure().empty()) {
            bool heardAny = false;
            bool readHere = false;
            std::vector<std::string> turn{std::string()};
            turn.insert(turn.end(), commands.begin(), commands.end());
            for (const std::string& command : turn) {
                if (!source->failure().empty()) {
                    break;
                }
                const Presentation heard =
                    source->listen(command.empty() ? kListenTurn : kPresentationEnds, command);
                if (heard.recording.empty()) {
                    continue;
                }
                heardAny = true;
                const Hearing& hearing = detector.hear(heard);
                tellHearing(heard, hearing, detector.presentations().size());
                readHere = readHere || !hearing.ranked.empty();
                // Bytes that no section reads: on to the next line at once.
                if (detector.settled() || !readHere) {
                    break;
                }
            }
            // A line that brought bytes but no card, or a polled reader that does not answer,
            // is the wrong one: the next presentation is heard on the next line.
            if (!detector.settled() &&
                ((heardAny && !readHere) || (!heardAny && !commands.empty()))) {
                if (source->nextLine()) {
                    progress("at " + source->lineName());
                }
            }
        }
        finish(detector.verdict());
        if (!source->failure().empty()) {
            progress(source->failure());
            return kExitFailed;
        }
        if (detector.verdict() == nullptr) {
            progress(detector.presentations().empty()
                         ? "heard nothing: check the port, the cable and the reader's power"
                         : "no section read the presentations (" +
                               std::to_string(detector.presentations().size()) +
                               " heard); the reader may use a format none of the sections has");
            return kExitFailed;
        }
        return written() ? kExitOk : kExitFailed;
    }

private:
    // The common speeds, or the one line of --param (its speed, parity, data and stop bits).
    bool linesToTry(std::vector<kutility::SerialSettings>& lines, std::string& error) const {
        if (m_options.param.empty()) {
            for (const int speed : kSpeeds) {
                lines.emplace_back();
                lines.back().baud = speed;
            }
            return true;
        }
        kutility::SerialSettings given;
        std::string why;
        if (!kutility::parseSerialSettings(m_options.param, given, &why)) {
            error = "malformed --param \"" + m_options.param + "\": " + why;
            return false;
        }
        lines.emplace_back();
        lines.back().baud = given.baud;
        lines.back().parity = given.parity;
        lines.back().dataBits = given.dataBits;
        lines.back().stopBits = given.stopBits;
        return true;
    }

    bool loadSections(std::string& error) {
        m_configName = m_options.config.empty()
                           ? kutility::utf8Path(kutility::fsPath(kutility::besideProgramOr(
                                                    "config", COMID_DATA_FOLDER_FROM_PROGRAM)) /
                                                "static.ini")
                           : m_options.config;
        // The same rules as every host's: no sections to try from a file that is not one.
        const std::string problem = profileFileProblem(m_configName);
        std::ifstream in(kutility::fsPath(m_configName), std::ios::binary);
        if (!problem.empty() || !in) {
            error = "the configuration " + kutility::displayPath(m_configName) + " " +
                    (problem.empty() ? "cannot be read" : problem);
            return false;
        }
        std::ostringstream text;
        text << in.rdbuf();
        m_config = std::make_unique<ConfigText>(text.str());
        // The sections are read by the reader's own rules from a copy in a base folder of its
        // own, which no device file or other configuration shares.
        if (m_scratch.path().empty() ||
            !writeTextFile(m_scratch.path() / "config" / "static.ini", text.str())) {
            error = "cannot make a temporary folder for the configuration's sections";
            return false;
        }
        kutility::setBaseFolder(kutility::utf8Path(m_scratch.path()));
        return true;
    }

    // The candidate's section as written in the configuration, with the port and the
    // parameter text found.
    ConfigSection sectionFor(const Ranked& verdict, const std::string& where) const {
        ConfigSection section =
            ConfigText::withoutTrailer(*m_config->find(verdict.candidate->section));
        if (!m_options.udp.empty()) {
            section = ConfigText::withValue(section, "type", "udp");
        }
        section = ConfigText::withValue(section, "port", where);
        return ConfigText::withValue(section, "param", verdict.param);
    }

    void finish(const Ranked* verdict) {
        // The port as the installer gave it: a stable name (/dev/serial/by-id/...) stays one.
        const std::string port = m_options.udp.empty() ? m_options.port : m_options.udp;
        if (verdict != nullptr) {
            m_section = sectionFor(*verdict, port);
            progress("settled: [" + verdict->candidate->section + "] at " + verdict->param +
                     " reads " + verdict->trial.uids.front());
            if (!m_options.json) {
                std::string text;
                for (const std::string& line : m_section.lines) {
                    text += line + "\n";
                }
                writeLine(stdout, text);
            }
        }
        if (m_options.json) {
            writeLine(stdout,
                      std::string("{\"event\":\"detected\",\"ok\":") +
                          (verdict != nullptr ? "true" : "false") + ",\"section\":" +
                          jsonString(verdict != nullptr ? verdict->candidate->section : "") +
                          ",\"param\":" + jsonString(verdict != nullptr ? verdict->param : "") +
                          ",\"port\":" + jsonString(port) + ",\"uid\":" +
                          jsonString(verdict != nullptr ? verdict->trial.uids.front() : "") +
                          ",\"cards\":" + (m_detector ? presentationsJson(*m_detector) : "[]") +
                          "}");
        }
    }

    bool written() {
        if (m_options.write.empty()) {
            return true;
        }
        std::string said;
        const bool ok = addSection(m_options.write, m_section, said);
        progress(said);
        return ok;
    }

    DetectOptions m_options;
    std::string m_configName;
    std::unique_ptr<ConfigText> m_config;
    ScratchFolder m_scratch{"comid-detect-"};
    std::vector<Candidate> m_candidates;
    std::unique_ptr<Detector> m_detector;
    ConfigSection m_section;
};

}  // namespace

void addDetectCommand(CLI::App& app, const CommonOptions&, int& exitCode) {
    auto options = std::make_shared<DetectOptions>();
    CLI::App* detect = app.add_subcommand(
        "detect", "find the section, line speed and framing of an unknown reader by watching it");
    detect->add_option("port,--port", options->port,
                       "the reader's serial port (\"1\", \"COM3\", /dev/ttyUSB0, ...)");
    CLI::Option* udp = detect->add_option(
        "--udp", options->udp, "listen for the reader's datagrams on [ADDRESS:]PORT instead");
    detect->add_option("--param", options->param,
                       "listen at this line only (e.g. 9600,E,7,1) instead of the common ones");
    detect->add_option("--section", options->section,
                       "try this section only (e.g. when two read a card as different numbers)");
    detect
        ->add_option("--seconds", options->seconds,
                     "give up after this many seconds without a verdict (default 60)")
        ->check(CLI::Range(1, 3600));
    detect
        ->add_option("--config", options->config,
                     "the configuration whose sections are tried (default: the installed "
                     "example)")
        ->type_name("FILE");
    detect
        ->add_option("--write", options->write,
                     "add the section found to this configuration and select it (a backup of "
                     "the old file is kept)")
        ->type_name("FILE");
    detect->add_flag("--no-commands", options->noCommands,
                     "send no read command: only listen (for hardware you do not know)");
    detect->add_flag("--json", options->json,
                     "end with one JSON object: section, param, port, uid, cards");
    detect->callback([options, udp, &exitCode] {
        if (options->port.empty() == (udp->count() == 0)) {
            throw CLI::ValidationError("detect", "give a serial port or --udp [ADDRESS:]PORT");
        }
        installStopHandlers();
        Detection detection(*options);
        exitCode = detection.run();
    });
}

}  // namespace comid
