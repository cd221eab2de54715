// comid as a host: the module loaded, its card readers found, the transports watched.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common_options.h"
#include "communicator.h"
#include "configuration_options.h"
#include "hardware.h"
#include "profile.h"
#include "reader_settings.h"
#include "reader_watch.h"
#include "settings_report.h"

namespace comid {

// What comid sees of the transports: what the reader watch records (reader_watch.h), and
// optionally a timestamped hex trace of everything sent and received.
class TransportWatch : public kutility::ReaderWatch {
public:
    void traceTo(std::FILE* out) { m_trace = out; }

    void opened(const ICommunicator& comm, const std::string& port, const std::string& param,
                int result) override;
    void closed(const ICommunicator& comm, bool wasOpen) override;
    void sent(const ICommunicator& comm, const char* bytes, std::size_t count) override;
    void received(const ICommunicator& comm, const char* bytes, std::size_t count) override;
    void failed(const ICommunicator& comm, int error) override;
    void dropped(const ICommunicator& comm, const char* why, std::size_t count) override;
    void droppedFrom(const ICommunicator& comm, const char* why, std::size_t count,
                     const std::string& senderAddress, unsigned senderPort) override;
    void noCard(const ICommunicator& comm, const std::string& why, const char* bytes,
                std::size_t count) override;
    void droppedBytes(const ICommunicator& comm, const char* why, const char* bytes,
                      std::size_t count) override;

private:
    void trace(const char* what, const std::string& detail) const;

    std::FILE* m_trace = nullptr;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

class HostSession {
public:
    struct Reader {
        IHardware* hardware;
        ItfCardReaderUID* uid;
    };

    // Applies the common options: base folder, code page, translation, message handler.
    explicit HostSession(const CommonOptions& options);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Loads the module and finds its card readers; false with `error` when there is none.
    bool load(std::string& error);
    const std::vector<Reader>& readers() const { return m_readers; }
    TransportWatch& watch() { return m_watch; }
    const TransportWatch& watch() const { return m_watch; }
    const std::string& deviceKey() const { return m_options.deviceKey; }

    // Why the last initialisation failed, in plain words: file, section, transport, port, OS
    // error, as the module reported it.
    std::string explainFailure(const Reader& reader) const;
    // What the module reported of the settings at its last initialisation; nullptr before one.
    const kutility::SettingsReport* lastReport(const Reader& reader) const;

    // Terminates every reader and unloads the module (also done by the destructor).
    void close();

private:
    CommonOptions m_options;
    TransportWatch m_watch;
    std::vector<Reader> m_readers;
    bool m_loaded = false;
};

// What a reader's configuration makes it do: the files it reads, the section and why, the
// transport, port and mode.
struct ReaderDescription {
    struct File {
        std::string role;  // "device" (names the section) or "settings" (holds the keys)
        std::string path;  // as the OS sees it
        bool found = false;
    };
    std::vector<File> files;
    std::string section;
    std::string sectionReason;
    bool serial = true;
    std::string port;    // the port text as configured
    std::string device;  // serial: the device it names ("" when not understood)
    std::string param;
    std::string mode;                   // e.g. "text, line end"
    std::vector<std::string> warnings;  // what an installer should hear of

    // `"section":..,"files":[..],...`: the fields of a JSON object, without braces.
    std::string jsonFields() const;
    // One line for a log: section, file, why, transport, port, param, mode.
    std::string text() const;
};

// The configuration as the module reported it at an initialisation.
ReaderDescription describeReader(const kutility::SettingsReport& report);

// The settings the reader of `deviceKey` reads under the current base folder, with their
// sources, as an initialisation whose open succeeds reads them.
ReaderSettings settingsForDevice(const std::string& deviceKey);

// The command line's values in place of the file's, for every lookup of the reader of
// `deviceKey` (the module's own reads at each initialisation and card included).
void applyOverrides(const ConfigurationOptions& options, const std::string& deviceKey);
// The overrides given, as "port=/dev/ttyUSB0" texts, in the order of the keys.
std::vector<std::string> overrideTexts(const ConfigurationOptions& options);

// Why a host does not run on the configuration of `deviceKey` (unless told to run on the
// defaults): each error with what to do, one line each. Empty when it can be used.
std::vector<std::string> configurationRefusals(const std::string& deviceKey);
// The files the reader of `deviceKey` reads, held in one complete state while the answer lives,
// as its initialisation holds them: ok() false when one is being written and does not settle.
std::unique_ptr<kutility::ProfileHold> holdSettingsFiles(const std::string& deviceKey);

// The module comid loads when --plugin is not given: the one beside the program, or in an
// installed tree the one in the module folder.
std::string defaultPluginPath(const std::string& deviceKey);

}  // namespace comid
