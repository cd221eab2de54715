// comid as a host: the module loaded, its card readers found, the transports watched.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common_options.h"
#include "communicator.h"
#include "hardware.h"
#include "settings_report.h"

namespace comid {

// What comid sees of the transports: the last open, a device that went away, and optionally a
// timestamped hex trace of everything sent and received.
class TransportWatch : public kutility::TransportObserver {
public:
    struct Open {
        bool serial = false;
        std::string port;
        std::string param;
        int result = 0;
    };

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

    bool hasOpened() const { return m_hasOpened; }
    // Messages that gave no card (damaged frames, noise, a wrong length) since the start.
    std::uint64_t messagesWithoutCard() const { return m_messagesWithoutCard; }
    const Open& lastOpen() const { return m_lastOpen; }
    // The OS error of a device that went away since the last call; 0 when none did.
    int takeFailure();

private:
    void trace(const char* what, const std::string& detail) const;

    std::FILE* m_trace = nullptr;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    bool m_hasOpened = false;
    Open m_lastOpen;
    int m_failure = 0;
    std::uint64_t m_messagesWithoutCard = 0;
};

class HostSession : public kutility::SettingsObserver {
public:
    struct Reader {
        IHardware* hardware;
        ItfCardReaderUID* uid;
    };

    // Applies the common options: base folder, code page, translation, message handler.
    explicit HostSession(const CommonOptions& options);
    ~HostSession() override;
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // Loads the module and finds its card readers; false with `error` when there is none.
    bool load(std::string& error);
    const std::vector<Reader>& readers() const { return m_readers; }
    TransportWatch& watch() { return m_watch; }
    const std::string& deviceKey() const { return m_options.deviceKey; }

    // Why the last initialisation failed, in plain words: file, section, transport, port, OS
    // error, as the module reported it.
    std::string explainFailure(const Reader& reader) const;
    // What the module reported of the settings at its last initialisation; nullptr before one.
    const kutility::SettingsReport* lastReport(const Reader& reader) const;
    // The operator messages the module showed (UTF-8) since the last call.
    std::vector<std::string> takeMessages();

    // Terminates every reader and unloads the module (also done by the destructor).
    void close();

    void settingsRead(const kutility::SettingsReport& report) override;

private:
    CommonOptions m_options;
    TransportWatch m_watch;
    kutility::TransportObserver* m_previousObserver;
    kutility::SettingsObserver* m_previousSettingsObserver;
    std::map<std::string, kutility::SettingsReport> m_reports;  // by device key
    std::vector<Reader> m_readers;
    std::vector<std::string> m_messages;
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

// The module comid loads when --plugin is not given: the one beside the program, or in an
// installed tree the one in the module folder.
std::string defaultPluginPath(const std::string& deviceKey);

// Prints a line and flushes it, so a pipe reader sees it at once.
void printLine(std::FILE* out, const std::string& line);

}  // namespace comid
