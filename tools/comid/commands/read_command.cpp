// comid read: initialise the module's card readers and print the cards they read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>

#include "cli_options.h"
#include "commands.h"
#include "host_session.h"
#include "json.h"
#include "os_error_text.h"
#include "output.h"
#include "settings_warnings.h"
#include "stop_signal.h"
#include "textutil.h"

namespace comid {

namespace {

struct ReadOptions {
    int reads = 0;  // 0: until stopped
    int cards = 0;  // 0: until stopped
    bool json = false;
    bool everyRead = false;
    bool trace = false;
    bool reconnect = false;
    bool strict = false;
};

constexpr int kFirstBackoffMs = 500;
constexpr int kLongestBackoffMs = 10000;

// The words for a device's failure: the OS error's, or, for a device that failed without a
// code, that its input ended.
std::string failureText(int code) {
    return code < 0 ? "no more input" : kutility::osErrorText(code);
}

class ReadLoop {
public:
    ReadLoop(const CommonOptions& common, const ReadOptions& options)
        : m_options(options), m_session(common) {
        if (options.trace) {
            m_session.watch().traceTo(stderr);
        }
    }

    int run() {
        if (!standardOutputWritable()) {
            writeLine(stderr, "comid: standard output is closed: the cards read would be lost");
            return kExitFailed;
        }
        std::string error;
        if (!m_session.load(error)) {
            writeLine(stderr, "comid: " + error);
            return kExitUsage;
        }
        if (m_options.strict && !configurationClean()) {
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
            emitJson("{\"event\":\"device_lost\",\"reason\":" + jsonString(failureText(failure)) +
                     ",\"error\":" + std::to_string(failure) + "}");
            if (!m_options.reconnect) {
                writeLine(stderr, "comid: the device went away: " + failureText(failure));
                return kExitFailed;
            }
            writeLine(stderr,
                      "comid: the device went away (" + failureText(failure) + "); reconnecting");
            for (const HostSession::Reader& reader : m_session.readers()) {
                reader.hardware->terminate();
            }
            if (!waitAfterQuickFailure() || !initialiseAll(true)) {
                break;  // stopped while waiting for the device
            }
            m_readWorked = false;
        }
        reportMessagesWithoutCard();
        m_session.close();
        return m_outputFailed ? kExitFailed : kExitOk;
    }

private:
    // `n` is the number of the next read.
    bool enough(int n) const {
        return (m_options.reads > 0 && n > m_options.reads) ||
               (m_options.cards > 0 && m_cards >= m_options.cards);
    }

    // Writes one line of output; a line that does not reach it ends the program, said on
    // stderr with the card it held, so that no card is lost without a word.
    bool emit(const std::string& line, const std::string& uid = std::string()) {
        if (m_outputFailed) {
            return false;
        }
        const int error = writeLine(stdout, line);
        if (error == 0) {
            return true;
        }
        m_outputFailed = true;
        writeLine(stderr, "comid: cannot write " +
                              (uid.empty() ? std::string("to standard output")
                                           : "the card " + uid + " to standard output") +
                              ": " + std::generic_category().message(error));  // an errno value
        return false;
    }

    bool emitJson(const std::string& object) { return !m_options.json || emit(object); }

    // Damage and noise give no card; an unattended log still shows how much there was.
    void reportMessagesWithoutCard() {
        const std::uint64_t count = m_session.watch().messagesWithoutCard();
        if (count > 0) {
            writeLine(stderr, "comid: " + std::to_string(count) +
                                  " message(s) gave no card: damaged, noise or another format "
                                  "(--trace says why)");
        }
    }

    // Under --strict a warning refuses the configuration before any port is opened: a reader
    // left with every default must not take port 1 even for a moment.
    bool configurationClean() {
        bool clean = true;
        for (const HostSession::Reader& reader : m_session.readers()) {
            const std::string device = reader.hardware->getHardwareName();
            const std::vector<std::string> warnings = settingsWarnings(settingsForDevice(device));
            for (const std::string& warning : warnings) {
                writeLine(stderr, "comid: warning: " + warning);
            }
            if (warnings.empty()) {
                continue;
            }
            clean = false;
            const std::string reason = "--strict refuses a configuration with warnings";
            writeLine(stderr, "comid: cannot initialise " + device + ": " + std::string(reason));
            emitJson("{\"event\":\"initialized\",\"ok\":false,\"device\":" + jsonString(device) +
                     ",\"warnings\":" + jsonStringArray(warnings) +
                     ",\"reason\":" + jsonString(reason) + "}");
        }
        return clean;
    }

    // A device that opens but fails before a single read went through would otherwise be
    // reopened at once, over and over: such failures wait, longer each time, until a read
    // works. False when stopped meanwhile.
    bool waitAfterQuickFailure() {
        if (!m_readWorked) {
            writeLine(stderr, "comid: it failed before any read went through; waiting " +
                                  std::to_string(m_quickFailureBackoffMs) + " ms");
            if (waitForStop(m_quickFailureBackoffMs)) {
                return false;
            }
            m_quickFailureBackoffMs = std::min(m_quickFailureBackoffMs * 2, kLongestBackoffMs);
        }
        return true;
    }

    // Initialises every reader (`again`: after the device went away); with --reconnect retries
    // with back-off until it works.
    bool initialiseAll(bool again) {
        int backoffMs = kFirstBackoffMs;
        for (int attempt = 1;; ++attempt) {
            std::string why;
            for (const HostSession::Reader& reader : m_session.readers()) {
                if (!initialise(reader, again, attempt, why) || m_outputFailed) {
                    return false;
                }
            }
            m_session.watch().takeFailure();  // failing to open is not losing the device
            if (why.empty()) {
                if (again || attempt > 1) {
                    // An unattended log shows when the reader worked again, not only its failures.
                    writeLine(stderr, std::string("comid: ") +
                                          (again ? "reconnected" : "initialised") + " at attempt " +
                                          std::to_string(attempt));
                }
                return !again || emitJson("{\"event\":\"device_back\",\"attempt\":" +
                                          std::to_string(attempt) + "}");
            }
            // A warning refused under --strict is in the files: trying again cannot help.
            if (!m_options.reconnect || m_refusedByStrict) {
                writeLine(stderr, "comid: cannot initialise " + why);
                return false;
            }
            writeLine(stderr, "comid: attempt " + std::to_string(attempt) + ": cannot initialise " +
                                  why + "; retrying in " + std::to_string(backoffMs) + " ms");
            if (!emitJson("{\"event\":\"reconnect\",\"attempt\":" + std::to_string(attempt) +
                          ",\"reason\":" + jsonString(why) +
                          ",\"retry_ms\":" + std::to_string(backoffMs) + "}") ||
                waitForStop(backoffMs)) {
                return false;
            }
            backoffMs = std::min(backoffMs * 2, kLongestBackoffMs);
        }
    }

    // Initialises one reader unless it is; a failure's reason is added to `why`. Says on stderr
    // (and in the initialized event) what the reader uses, with the module's warnings; under
    // --strict a warning fails the initialisation. False only when the output failed.
    bool initialise(const HostSession::Reader& reader, bool again, int attempt, std::string& why) {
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
            writeLine(stderr, "comid: " + device + ": " + description.text());
            for (const std::string& warning : description.warnings) {
                writeLine(stderr, "comid: warning: " + warning);
            }
        }
        std::string reason;
        if (ok && m_options.strict && !description.warnings.empty()) {
            reader.hardware->terminate();
            ok = false;
            m_refusedByStrict = true;
            reason = "--strict: " + description.warnings.front();
        } else if (!ok) {
            reason = m_session.explainFailure(reader);
        }
        if (!ok) {
            why += (why.empty() ? "" : "; ") + device + ": " + reason;
        }
        // The first attempt says how it went; after a failed first one, the one that works.
        if (again || (!ok && attempt > 1)) {
            return true;
        }
        return emitJson("{\"event\":\"initialized\",\"ok\":" + std::string(ok ? "true" : "false") +
                        ",\"device\":" + jsonString(reader.hardware->getHardwareName()) +
                        ",\"type\":" + std::to_string(reader.hardware->getHardwareType()) + "," +
                        description.jsonFields() +
                        (ok ? std::string() : ",\"reason\":" + jsonString(reason)) + "}");
    }

    // False when the output failed.
    bool readOnce(const HostSession::Reader& reader, int n) {
        // Each read is given an empty list; the one list is kept, so a card costs no allocation.
        std::vector<std::string>& list = m_list;
        list.clear();
        const auto started = std::chrono::steady_clock::now();
        const std::string uid = reader.uid->readUID(list, nullptr);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        if (!uid.empty()) {
            ++m_cards;
        }
        if (m_options.json && (m_options.everyRead || !uid.empty())) {
            char elapsed[32];
            std::snprintf(elapsed, sizeof elapsed, "%.3f", ms);
            return emit("{\"event\":\"read\",\"n\":" + std::to_string(n) +
                            ",\"uid\":" + jsonString(uid) + ",\"list\":" + jsonStringArray(list) +
                            ",\"ms\":" + elapsed + "}",
                        uid);
        }
        return uid.empty() || m_options.json || emit(uid, uid);
    }

    ReadOptions m_options;
    HostSession m_session;
    int m_cards = 0;
    bool m_outputFailed = false;
    bool m_refusedByStrict = false;
    std::vector<std::string> m_list;  // the caller's list of every readUID
    bool m_readWorked = false;        // since the last initialisation, a read ended without failure
    int m_quickFailureBackoffMs = kFirstBackoffMs;
};

}  // namespace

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
                   "fail to start (exit 1) when the configuration draws a warning: a file missing "
                   "or unreadable, an unknown key, a missing section, nothing but defaults");
    read->callback([&common, &exitCode, options] {
        installStopHandlers();
        ReadLoop loop(common, *options);
        exitCode = loop.run();
    });
}

}  // namespace comid
