// comid read: initialise the module's card readers and print the cards they read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <system_error>

#include "commands.h"
#include "host_session.h"
#include "json.h"
#include "stop_signal.h"

namespace comid {

namespace {

struct ReadOptions {
    int reads = 0;  // 0: until stopped
    bool json = false;
    bool trace = false;
    bool reconnect = false;
};

constexpr int kFirstBackoffMs = 500;
constexpr int kLongestBackoffMs = 10000;

class ReadLoop {
public:
    ReadLoop(const CommonOptions& common, const ReadOptions& options)
        : m_options(options), m_session(common) {
        if (options.trace) {
            m_session.watch().traceTo(stderr);
        }
    }

    int run() {
        std::string error;
        if (!m_session.load(error)) {
            printLine(stderr, "comid: " + error);
            return kExitUsage;
        }
        if (!initialiseAll(false)) {
            return stopRequested() ? kExitOk : kExitFailed;
        }
        for (int n = 1; !stopRequested() && (m_options.reads == 0 || n <= m_options.reads);) {
            for (const HostSession::Reader& reader : m_session.readers()) {
                readOnce(reader, n++);
            }
            const int failure = m_session.watch().takeFailure();
            if (failure == 0) {
                m_readWorked = true;
                m_quickFailureBackoffMs = kFirstBackoffMs;
                continue;
            }
            if (!m_options.reconnect) {
                printLine(stderr, "comid: the device went away: " + osError(failure));
                return kExitFailed;
            }
            printLine(stderr,
                      "comid: the device went away (" + osError(failure) + "); reconnecting");
            for (const HostSession::Reader& reader : m_session.readers()) {
                reader.hardware->terminate();
            }
            if (!waitAfterQuickFailure() || !initialiseAll(true)) {
                break;  // stopped while waiting for the device
            }
            m_readWorked = false;
        }
        m_session.close();
        return kExitOk;
    }

private:
    static std::string osError(int code) {
        return code < 0 ? "no more input" : std::system_category().message(code);
    }

    // A device that opens but fails before a single read went through would otherwise be
    // reopened at once, over and over: such failures wait, longer each time, until a read
    // works. False when stopped meanwhile.
    bool waitAfterQuickFailure() {
        if (!m_readWorked) {
            printLine(stderr, "comid: it failed before any read went through; waiting " +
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
                if (!initialise(reader, attempt)) {
                    why += (why.empty() ? "" : "; ") + reader.hardware->getHardwareName() + ": " +
                           m_session.explainFailure(reader);
                }
            }
            m_session.watch().takeFailure();  // failing to open is not losing the device
            if (why.empty()) {
                if (again || attempt > 1) {
                    // An unattended log shows when the reader worked again, not only its failures.
                    printLine(stderr, std::string("comid: ") +
                                          (again ? "reconnected" : "initialised") + " at attempt " +
                                          std::to_string(attempt));
                }
                return true;
            }
            if (!m_options.reconnect) {
                printLine(stderr, "comid: cannot initialise " + why);
                return false;
            }
            printLine(stderr, "comid: attempt " + std::to_string(attempt) + ": cannot initialise " +
                                  why + "; retrying in " + std::to_string(backoffMs) + " ms");
            if (waitForStop(backoffMs)) {
                return false;
            }
            backoffMs = std::min(backoffMs * 2, kLongestBackoffMs);
        }
    }

    bool initialise(const HostSession::Reader& reader, int attempt) {
        if (reader.hardware->isInitialized()) {
            return true;
        }
        const bool ok = reader.hardware->initialize();
        if (m_options.json && (ok || attempt == 1)) {
            printLine(stdout,
                      "{\"event\":\"initialized\",\"ok\":" + std::string(ok ? "true" : "false") +
                          ",\"device\":" + jsonString(reader.hardware->getHardwareName()) +
                          ",\"type\":" + std::to_string(reader.hardware->getHardwareType()) + "}");
        }
        return ok;
    }

    void readOnce(const HostSession::Reader& reader, int n) {
        std::vector<std::string> list;
        const auto started = std::chrono::steady_clock::now();
        const std::string uid = reader.uid->readUID(list, nullptr);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        if (m_options.json) {
            char elapsed[32];
            std::snprintf(elapsed, sizeof elapsed, "%.3f", ms);
            printLine(stdout, "{\"event\":\"read\",\"n\":" + std::to_string(n) + ",\"uid\":" +
                                  jsonString(uid) + ",\"list\":" + jsonStringArray(list) +
                                  ",\"ms\":" + elapsed + "}");
        } else if (!uid.empty()) {
            printLine(stdout, uid);
        }
    }

    ReadOptions m_options;
    HostSession m_session;
    bool m_readWorked = false;  // since the last initialisation, a read ended without failure
    int m_quickFailureBackoffMs = kFirstBackoffMs;
};

}  // namespace

void addReadCommand(CLI::App& app, const CommonOptions& common, int& exitCode) {
    auto options = std::make_shared<ReadOptions>();
    CLI::App* read = app.add_subcommand("read", "read cards through the module and print them");
    read->add_option("--reads", options->reads, "number of reads, then stop (0: until stopped)")
        ->check(CLI::NonNegativeNumber);
    read->add_flag("--json", options->json, "one JSON object a line, for scripts");
    read->add_flag("--trace", options->trace, "hex dump of the traffic on stderr, with timestamps");
    read->add_flag("--reconnect", options->reconnect,
                   "when the device fails or goes away, initialise again until it is back");
    read->callback([&common, &exitCode, options] {
        installStopHandlers();
        ReadLoop loop(common, *options);
        exitCode = loop.run();
    });
}

}  // namespace comid
