// comid read: initialise the module's card readers and print the cards they read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>

#include "cli_options.h"
#include "clock_text.h"
#include "com_communicator.h"
#include "commands.h"
#include "host_session.h"
#include "json.h"
#include "log.h"
#include "message_cutter.h"
#include "os_error_text.h"
#include "output.h"
#include "read_loop.h"
#include "service_notify.h"
#include "settings_warnings.h"
#include "stop_signal.h"
#include "summary_signal.h"
#include "textutil.h"
#include "tzstring.h"

namespace comid {

namespace {

constexpr int kFirstBackoffMs = 500;
constexpr int kLongestBackoffMs = 10000;

// The words for a device's failure: the OS error's, or, for a device that failed without a
// code, that its input ended.
std::string failureText(int code) {
    return code < 0 ? "no more input" : kutility::osErrorText(code);
}

// `,"time":"..."}`: the end of every JSON event.
std::string timeField(std::chrono::system_clock::time_point when) {
    return ",\"time\":\"" + rfc3339Utc(when) + "\"}";
}

// A failure that comes back at every attempt: said in full the first time, then briefly until
// it changes, so that an unattended log keeps its lines short and still shows it goes on.
class RepeatedFailure {
public:
    // The line to log for this attempt: `full`, or "still failing (N attempts, last: brief)"
    // when `key` is the same as the last time.
    std::string line(const std::string& key, const std::string& full, const std::string& brief) {
        if (m_count == 0 || key != m_key) {
            m_key = key;
            m_count = 1;
            return full;
        }
        ++m_count;
        return "still failing (" + std::to_string(m_count) + " attempts, last: " + brief + ")";
    }
    bool repeating() const { return m_count > 1; }
    void reset() { m_count = 0; }

private:
    std::string m_key;
    int m_count = 0;
};

class ReadLoop {
public:
    ReadLoop(const CommonOptions& common, const ReadOptions& options, ReadEventSink& sink)
        : m_options(options), m_sink(sink), m_session(common) {
        if (options.trace) {
            m_session.watch().traceTo(stderr);
        }
    }

    int run() {
        std::string error;
        if (!m_session.load(error)) {
            logLine(LogLevel::error, error);
            return kExitUsage;
        }
        applyOverrides(m_options.configuration, m_session.deviceKey());
        if (!configurationAccepted()) {
            return kExitFailed;
        }
        if (!initialiseAll(false)) {
            return m_outputFailed || !stopRequested() ? kExitFailed : kExitOk;
        }
        for (int n = 1; !stopRequested() && !m_outputFailed && !enough(n);) {
            for (const HostSession::Reader& reader : m_session.readers()) {
                if (!readOnce(reader, n++)) {
                    break;
                }
            }
            const int failure = m_session.watch().takeFailure();
            if (m_outputFailed) {
                break;
            }
            if (failure == 0) {
                m_readWorked = true;
                m_quickFailureBackoffMs = kFirstBackoffMs;
                continue;
            }
            ReadEventSink::Event lost = event(ReadEventSink::Kind::deviceLost);
            lost.detail = failureText(failure);
            if (m_options.json) {
                lost.json = "{\"event\":\"device_lost\",\"reason\":" + jsonString(lost.detail) +
                            ",\"error\":" + std::to_string(failure) + timeField(lost.time);
            }
            deliver(lost);
            if (!m_options.reconnect) {
                logLine(LogLevel::error, "the device went away: " + lost.detail);
                summarise();
                return kExitFailed;
            }
            if (m_readWorked) {
                m_losses.reset();
            }
            logLine(LogLevel::warning,
                    m_losses.line(lost.detail,
                                  "the device went away (" + lost.detail + "); reconnecting",
                                  "the device went away: " + lost.detail));
            notifyServiceManager("STATUS=the device went away (" + lost.detail + "); reconnecting");
            for (const HostSession::Reader& reader : m_session.readers()) {
                reader.hardware->terminate();
            }
            if (!waitAfterQuickFailure() || !initialiseAll(true)) {
                break;  // stopped while waiting for the device
            }
            m_readWorked = false;
        }
        notifyServiceManager("STOPPING=1");
        if (!m_outputFailed) {
            summarise();
        }
        m_session.close();
        return m_outputFailed ? kExitFailed : kExitOk;
    }

private:
    // `n` is the number of the next read.
    bool enough(int n) const {
        return (m_options.reads > 0 && n > m_options.reads) ||
               (m_options.cards > 0 && m_cards >= m_options.cards);
    }

    ReadEventSink::Event event(ReadEventSink::Kind kind) const {
        ReadEventSink::Event made;
        made.kind = kind;
        made.time = std::chrono::system_clock::now();
        return made;
    }

    // False once an event could not be delivered: the loop ends.
    bool deliver(const ReadEventSink::Event& made) {
        if (m_outputFailed) {
            return false;
        }
        if (!m_sink.deliver(made)) {
            m_outputFailed = true;
        }
        return !m_outputFailed;
    }

    // A configuration that cannot be used (a settings file missing, empty or not text, a
    // section named that it does not hold) is refused before any port is opened, unless
    // --defaults runs on the described defaults on purpose: a reader left with every default
    // must not take port 1 even for a moment. Under --strict a warning refuses it too.
    bool configurationAccepted() {
        bool accepted = true;
        for (const HostSession::Reader& reader : m_session.readers()) {
            const std::string device = reader.hardware->getHardwareName();
            // Judged on a complete state of the files, as the initialisation reads them.
            const std::unique_ptr<kutility::ProfileHold> hold = holdSettingsFiles(device);
            std::vector<std::string> refusals = hold->ok()
                                                    ? configurationRefusals(device)
                                                    : std::vector<std::string>{hold->failure()};
            std::vector<std::string> warnings = m_options.strict
                                                    ? settingsWarnings(settingsForDevice(device))
                                                    : std::vector<std::string>();
            std::string reason;
            if (!refusals.empty() && !m_options.configuration.defaults) {
                for (const std::string& refusal : refusals) {
                    logLine(LogLevel::error, "error: " + refusal);
                }
                reason =
                    "the configuration cannot be used (--defaults runs on the described "
                    "defaults on purpose)";
                warnings.insert(warnings.begin(), refusals.begin(), refusals.end());
            } else if (m_options.strict) {
                if (m_options.configuration.defaults) {
                    warnings.insert(warnings.begin(), refusals.begin(), refusals.end());
                }
                for (const std::string& warning : warnings) {
                    logLine(LogLevel::warning, "warning: " + warning);
                }
                if (!warnings.empty()) {
                    reason = "--strict refuses a configuration with warnings";
                }
            }
            if (reason.empty()) {
                continue;
            }
            accepted = false;
            logLine(LogLevel::error, "cannot initialise " + device + (": " + reason));
            ReadEventSink::Event refused = event(ReadEventSink::Kind::initialized);
            refused.ok = false;
            refused.device = device;
            refused.detail = reason;
            if (m_options.json) {
                refused.json =
                    "{\"event\":\"initialized\",\"ok\":false,\"device\":" + jsonString(device) +
                    ",\"warnings\":" + jsonStringArray(warnings) +
                    ",\"reason\":" + jsonString(reason) + timeField(refused.time);
            }
            deliver(refused);
        }
        return accepted;
    }

    // A device that opens but fails before a single read went through would otherwise be
    // reopened at once, over and over: such failures wait, longer each time, until a read
    // works. False when stopped meanwhile.
    bool waitAfterQuickFailure() {
        if (!m_readWorked) {
            if (!m_losses.repeating()) {
                logLine(LogLevel::notice, "it failed before any read went through; waiting " +
                                              std::to_string(m_quickFailureBackoffMs) + " ms");
            }
            if (waitForStop(m_quickFailureBackoffMs)) {
                return false;
            }
            m_quickFailureBackoffMs = std::min(m_quickFailureBackoffMs * 2, kLongestBackoffMs);
        }
        return true;
    }

    // The first initialisation attempt is the one a service manager waits for: the reader is
    // there, or comid says it keeps trying (an unplugged reader must not hold up the boot).
    void attempted(bool ok, const std::string& brief) {
        const std::string status =
            (ok ? "STATUS=reading cards" : "STATUS=waiting for the reader: " + brief) +
            m_options.statusNote;
        notifyServiceManager(m_notifiedReady ? status : "READY=1\n" + status);
        m_notifiedReady = true;
    }

    // Initialises every reader (`again`: after the device went away); with --reconnect retries
    // with back-off until it works.
    bool initialiseAll(bool again) {
        int backoffMs = kFirstBackoffMs;
        RepeatedFailure failures;
        for (int attempt = 1;; ++attempt) {
            std::string why;
            std::string brief;
            for (const HostSession::Reader& reader : m_session.readers()) {
                if (!initialise(reader, again, attempt, why, brief) || m_outputFailed) {
                    return false;
                }
            }
            m_session.watch().takeFailure();  // failing to open is not losing the device
            attempted(why.empty(), brief);
            if (why.empty()) {
                if (attempt > 1 || (again && !m_losses.repeating())) {
                    // An unattended log shows when the reader worked again, not only its failures.
                    logLine(LogLevel::notice, std::string(again ? "reconnected" : "initialised") +
                                                  " at attempt " + std::to_string(attempt));
                }
                if (!again) {
                    return true;
                }
                ReadEventSink::Event back = event(ReadEventSink::Kind::deviceBack);
                if (m_options.json) {
                    back.json =
                        "{\"event\":\"device_back\",\"attempt\":" + std::to_string(attempt) +
                        timeField(back.time);
                }
                return deliver(back);
            }
            // A warning refused under --strict is in the files: trying again cannot help.
            if (!m_options.reconnect || m_refusedByStrict) {
                logLine(LogLevel::error, "cannot initialise " + why);
                return false;
            }
            logLine(LogLevel::warning,
                    failures.line(why,
                                  "attempt " + std::to_string(attempt) + ": cannot initialise " +
                                      why + "; retrying in " + std::to_string(backoffMs) + " ms",
                                  brief));
            ReadEventSink::Event retry = event(ReadEventSink::Kind::reconnect);
            retry.detail = why;
            if (m_options.json) {
                retry.json = "{\"event\":\"reconnect\",\"attempt\":" + std::to_string(attempt) +
                             ",\"reason\":" + jsonString(why) +
                             ",\"retry_ms\":" + std::to_string(backoffMs) + timeField(retry.time);
            }
            if (!deliver(retry) || waitForStop(backoffMs)) {
                return false;
            }
            backoffMs = std::min(backoffMs * 2, kLongestBackoffMs);
        }
    }

    // Initialises one reader unless it is; a failure's reason is added to `why` (and in short,
    // the module's own words without the advice, to `brief`). Says on stderr (and in the
    // initialized event) what the reader uses, with the module's warnings; under --strict a
    // warning fails the initialisation. False only when the output failed.
    bool initialise(const HostSession::Reader& reader, bool again, int attempt, std::string& why,
                    std::string& brief) {
        if (reader.hardware->isInitialized()) {
            return true;
        }
        bool ok = reader.hardware->initialize();
        const kutility::SettingsReport* report = m_session.lastReport(reader);
        const ReaderDescription description =
            report != nullptr ? describeReader(*report) : ReaderDescription();
        const std::string device = reader.hardware->getHardwareName();
        const bool firstTime = !again && attempt == 1;
        if (firstTime && report != nullptr) {
            logLine(LogLevel::info, device + ": " + description.text());
            for (const std::string& warning : description.warnings) {
                logLine(LogLevel::warning, "warning: " + warning);
            }
        }
        std::string reason;
        std::string briefReason;
        if (ok && m_options.strict && !description.warnings.empty()) {
            reader.hardware->terminate();
            ok = false;
            m_refusedByStrict = true;
            reason = "--strict: " + description.warnings.front();
            briefReason = reason;
        } else if (!ok) {
            reason = m_session.explainFailure(reader);
            briefReason = report != nullptr && !report->failure.empty() ? report->failure : reason;
        }
        if (!ok) {
            why += (why.empty() ? "" : "; ") + device + ": " + reason;
            brief += (brief.empty() ? "" : "; ") + device + ": " + briefReason;
        }
        // The first attempt says how it went; after a failed first one, the one that works.
        if (again || (!ok && attempt > 1)) {
            return true;
        }
        ReadEventSink::Event initialized = event(ReadEventSink::Kind::initialized);
        initialized.ok = ok;
        initialized.device = device;
        initialized.detail = ok ? description.text() : reason;
        if (m_options.json) {
            initialized.json =
                "{\"event\":\"initialized\",\"ok\":" + std::string(ok ? "true" : "false") +
                ",\"device\":" + jsonString(device) +
                ",\"type\":" + std::to_string(reader.hardware->getHardwareType()) + "," +
                description.jsonFields() +
                (ok ? std::string() : ",\"reason\":" + jsonString(reason)) + overridesField() +
                timeField(initialized.time);
        }
        return deliver(initialized);
    }

    // The values given on the command line in place of the file's, when there are any.
    std::string overridesField() const {
        const std::vector<std::string> given = overrideTexts(m_options.configuration);
        return given.empty() ? std::string() : ",\"overrides\":" + jsonStringArray(given);
    }

    // False when the output failed.
    bool readOnce(const HostSession::Reader& reader, int n) {
        // Each read is given an empty list; the one list is kept, so a card costs no allocation.
        std::vector<std::string>& list = m_list;
        list.clear();
        const auto started = std::chrono::steady_clock::now();
        ReadEventSink::Event& read = m_read;
        read.uid = reader.uid->readUID(list, nullptr);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        const kutility::ReaderWatch::LastNoCard noCard = m_session.watch().takeLastNoCard();
        if (!read.uid.empty()) {
            ++m_cards;
        } else {
            sayOnceWhenNothingMatches(reader);
        }
        if (summaryRequested() && !summarise()) {
            return false;
        }
        if (read.uid.empty() && !m_options.everyRead) {
            return true;
        }
        read.time = std::chrono::system_clock::now();
        if (m_options.json) {
            char elapsed[32];
            std::snprintf(elapsed, sizeof elapsed, "%.3f", ms);
            // A read without a card says why, and with which bytes.
            const std::string why =
                read.uid.empty()
                    ? ",\"reason\":" +
                          jsonString(noCard.reason.empty() ? "nothing arrived" : noCard.reason) +
                          ",\"bytes\":" + jsonString(textutil::hexDump(noCard.bytes))
                    : std::string();
            read.json = "{\"event\":\"read\",\"n\":" + std::to_string(n) +
                        ",\"uid\":" + jsonString(read.uid) + ",\"list\":" + jsonStringArray(list) +
                        ",\"ms\":" + elapsed + why + timeField(read.time);
        }
        return deliver(read);
    }

    // While no card has been read yet and what arrives gives none, an installer is told once,
    // with what it means and what to run: a reader of another format or speed looks like this.
    void sayOnceWhenNothingMatches(const HostSession::Reader& reader) {
        constexpr std::uint64_t kBytesWorthAWord = 64;
        constexpr std::uint64_t kMessagesWorthAWord = 3;
        const kutility::NoCardTally& tally = m_session.watch().noCardTally();
        const std::uint64_t bytes = tally.messageBytes + tally.droppedBytes;
        if (m_cards > 0 || m_saidNothingMatches ||
            (bytes < kBytesWorthAWord && tally.messages < kMessagesWorthAWord)) {
            return;
        }
        m_saidNothingMatches = true;
        const kutility::SettingsReport* report = m_session.lastReport(reader);
        logLine(LogLevel::warning,
                std::to_string(bytes) + " bytes and no card yet, " + commonestReason(report) +
                    ": is the reader in another format, or at another speed? comid detect finds "
                    "out");
    }

    // What gave no card most, in words ("no start byte 02" for the bytes before one).
    std::string commonestReason(const kutility::SettingsReport* report) const {
        const kutility::NoCardTally::Reason* most = m_session.watch().noCardTally().commonest();
        if (most == nullptr) {
            return "nothing";
        }
        kutility::SerialSettings settings;
        if (most->example == kutility::drop_reason::kBeforeStart && report != nullptr &&
            kutility::parseSerialSettings(report->param, settings) && settings.startByte >= 0) {
            return TZString::Format("no start byte %02X", settings.startByte);
        }
        return most->example;
    }

    // The summary so far: on stderr, and as an event (without --every-read, whose every read
    // says it already). False when the output failed.
    bool summarise() {
        const kutility::NoCardTally& tally = m_session.watch().noCardTally();
        const kutility::SettingsReport* report =
            m_session.readers().empty() ? nullptr
                                        : m_session.lastReport(m_session.readers().front());
        std::string line = std::to_string(m_cards) + (m_cards == 1 ? " card" : " cards");
        if (tally.messages > 0 || tally.droppedBytes > 0) {
            line += "; " + std::to_string(tally.messages) + " message(s) (" +
                    std::to_string(tally.messageBytes) + " bytes) gave no card and " +
                    std::to_string(tally.droppedBytes) +
                    " bytes were dropped, the most for: " + commonestReason(report) +
                    " (--trace shows them)";
        }
        logLine(LogLevel::notice, line);
        if (!m_options.json || m_options.everyRead) {
            return true;
        }
        ReadEventSink::Event summary = event(ReadEventSink::Kind::summary);
        std::string reasons;
        for (const auto& entry : tally.reasons) {
            reasons += std::string(reasons.empty() ? "" : ",") +
                       "{\"reason\":" + jsonString(entry.second.example) +
                       ",\"messages\":" + std::to_string(entry.second.messages) +
                       ",\"bytes\":" + std::to_string(entry.second.bytes) + "}";
        }
        summary.json = "{\"event\":\"summary\",\"cards\":" + std::to_string(m_cards) +
                       ",\"messages_without_card\":" + std::to_string(tally.messages) +
                       ",\"bytes_without_card\":" + std::to_string(tally.messageBytes) +
                       ",\"bytes_dropped\":" + std::to_string(tally.droppedBytes) +
                       ",\"reasons\":[" + reasons + "]" + timeField(summary.time);
        return deliver(summary);
    }

    ReadOptions m_options;
    ReadEventSink& m_sink;
    HostSession m_session;
    int m_cards = 0;
    bool m_outputFailed = false;
    bool m_refusedByStrict = false;
    bool m_saidNothingMatches = false;
    bool m_notifiedReady = false;
    std::vector<std::string> m_list;  // the caller's list of every readUID
    ReadEventSink::Event m_read;      // the event of every read, kept like the list
    bool m_readWorked = false;        // since the last initialisation, a read ended without failure
    int m_quickFailureBackoffMs = kFirstBackoffMs;
    RepeatedFailure m_losses;  // the device going away again and again
};

// `comid read`'s sink: each UID on its own line, or with --json each event's object. A line
// that does not reach standard output ends the program, said on stderr with the card it held,
// so that no card is lost without a word.
class StandardOutputSink : public ReadEventSink {
public:
    explicit StandardOutputSink(bool json) : m_json(json) {}

    bool deliver(const Event& event) override {
        if (!m_json && (event.kind != Kind::read || event.uid.empty())) {
            return true;
        }
        const int error = writeLine(stdout, m_json ? event.json : event.uid);
        if (error == 0) {
            return true;
        }
        logLine(LogLevel::error,
                "cannot write " +
                    (event.uid.empty() ? std::string("to standard output")
                                       : "the card " + event.uid + " to standard output") +
                    ": " + std::generic_category().message(error));  // an errno value
        return false;
    }

private:
    bool m_json;
};

}  // namespace

int runReadLoop(const CommonOptions& common, const ReadOptions& options, ReadEventSink& sink) {
    ReadLoop loop(common, options, sink);
    return loop.run();
}

void addReadCommand(CLI::App& app, const CommonOptions& common, int& exitCode) {
    auto options = std::make_shared<ReadOptions>();
    CLI::App* read = app.add_subcommand("read", "read cards through the module and print them");
    read->add_option("--cards", options->cards, "stop after N cards (0: until stopped)")
        ->type_name("N")
        ->check(wholeNumber(0));
    read->add_option("--reads", options->reads,
                     "stop after N reads, those that ended without a card included (a read "
                     "waits up to the reader's timeouts) (0: until stopped)")
        ->type_name("N")
        ->check(wholeNumber(0));
    CLI::Option* json = read->add_flag(
        "--json", options->json,
        "one JSON object a line, for scripts: the initialisation, each card, and the device "
        "going away and coming back");
    read->add_flag("--every-read", options->everyRead,
                   "with --json: an event for every read, those without a card too")
        ->needs(json);
    read->add_flag("--trace", options->trace, "hex dump of the traffic on stderr, with timestamps");
    read->add_flag("--reconnect", options->reconnect,
                   "when the device fails or goes away, initialise again until it is back");
    read->add_flag("--strict", options->strict,
                   "fail to start (exit 1) when the configuration draws a warning too: an unknown "
                   "key, nothing but defaults, keys that are not read, ...");
    addConfigurationOptions(*read, options->configuration);
    read->callback([&common, &exitCode, options] {
        installStopHandlers();
        installSummaryRequest();
        if (!standardOutputWritable()) {
            logLine(LogLevel::error, "standard output is closed: the cards read would be lost");
            exitCode = kExitFailed;
            return;
        }
        StandardOutputSink sink(options->json);
        exitCode = runReadLoop(common, *options, sink);
    });
}

}  // namespace comid
