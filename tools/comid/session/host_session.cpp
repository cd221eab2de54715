#include "host_session.h"

#include <filesystem>

#include "com_communicator.h"
#include "file_path.h"
#include "hardware_mgr.h"
#include "install_layout.h"
#include "json.h"
#include "log.h"
#include "os_error_text.h"
#include "output.h"
#include "port_advice.h"
#include "profile.h"
#include "program_folder.h"
#include "settings_warnings.h"
#include "textutil.h"
#include "translate.h"
#include "udp_communicator.h"
#include "uibase.h"

namespace comid {

ReaderDescription describeReader(const kutility::SettingsReport& report) {
    ReaderDescription description;
    description.files.push_back({"device", report.deviceFile, report.deviceFileProblem.empty()});
    description.files.push_back(
        {"settings", report.settingsFile, report.settingsFileProblem.empty()});
    description.section = report.section;
    description.sectionReason = report.sectionReason;
    description.serial = report.transport == "serial";
    description.port = report.port;
    if (description.serial && !kutility::serialDevicePath(report.port, description.device)) {
        description.device.clear();
    }
    description.param = report.param;
    description.mode = report.mode;
    description.warnings = report.warnings;
    return description;
}

std::string ReaderDescription::jsonFields() const {
    std::string list;
    for (const File& file : files) {
        list += std::string(list.empty() ? "" : ",") + "{\"role\":" + jsonString(file.role) +
                ",\"path\":" + jsonString(file.path) +
                ",\"found\":" + (file.found ? "true" : "false") + "}";
    }
    return "\"files\":[" + list + "],\"section\":" + jsonString(section) +
           ",\"section_reason\":" + jsonString(sectionReason) +
           ",\"transport\":" + jsonString(serial ? "serial" : "udp") +
           ",\"port\":" + jsonString(port) +
           (serial ? ",\"serial_device\":" + jsonString(device) : std::string()) +
           ",\"param\":" + jsonString(param) + ",\"mode\":" + jsonString(mode) +
           ",\"warnings\":" + jsonStringArray(warnings);
}

std::string ReaderDescription::text() const {
    std::string settingsFile;
    for (const File& file : files) {
        if (file.role == "settings") {
            settingsFile = file.path;
        }
    }
    const std::string transport =
        serial ? "serial port " + (device.empty() ? "\"" + port + "\"" : device)
               : "UDP port \"" + port + "\"";
    return "section [" + section + "] of " + settingsFile + " (" + sectionReason + "); " +
           transport + ", param \"" + param + "\"; mode " + mode;
}

ReaderSettings settingsForDevice(const std::string& deviceKey) {
    return loadReaderSettings(IHardware::devConfigFileFor(deviceKey));
}

void applyOverrides(const ConfigurationOptions& options, const std::string& deviceKey) {
    kutility::clearProfileOverrides();
    if (!options.section.empty()) {
        // Named as the device file names it, before select-section.
        kutility::setProfileOverride(IHardware::devConfigFileFor(deviceKey), kCommonSection,
                                     keys::section.name, options.section);
    }
    if (!options.port.empty()) {
        kutility::setProfileOverride(kStaticIni, "*", keys::port.name, options.port);
    }
    if (!options.param.empty()) {
        kutility::setProfileOverride(kStaticIni, "*", keys::param.name, options.param);
    }
}

std::vector<std::string> overrideTexts(const ConfigurationOptions& options) {
    std::vector<std::string> texts;
    if (!options.section.empty()) {
        texts.push_back("section=" + options.section);
    }
    if (!options.port.empty()) {
        texts.push_back("port=" + options.port);
    }
    if (!options.param.empty()) {
        texts.push_back("param=" + options.param);
    }
    return texts;
}

std::vector<std::string> configurationRefusals(const std::string& deviceKey) {
    std::vector<std::string> refusals;
    for (const ConfigurationError& error : configurationErrors(settingsForDevice(deviceKey))) {
        std::string hint = error.hint;
        // A base folder without any configuration: where one comes from.
        std::error_code missing;
        if (hint.empty() && error.missingFile &&
            !std::filesystem::exists(kutility::fsPath(kutility::resolvePath(".\\config")),
                                     missing)) {
            const std::filesystem::path example = kutility::fsPath(
                kutility::besideProgramOr("config", COMID_DATA_FOLDER_FROM_PROGRAM));
            hint = "the base folder " + kutility::displayPath(".") +
                   " has no config/: start from the example configuration, " +
                   kutility::utf8Path(example.lexically_normal().make_preferred()) +
                   " copied there (or give --root the folder that holds config/)";
        }
        refusals.push_back(error.what + (hint.empty() ? "" : "; " + hint));
    }
    return refusals;
}

std::unique_ptr<kutility::ProfileHold> holdSettingsFiles(const std::string& deviceKey) {
    return std::make_unique<kutility::ProfileHold>(
        std::vector<std::string>{IHardware::devConfigFileFor(deviceKey), kStaticIni});
}

std::string defaultPluginPath(const std::string& deviceKey) {
    return kutility::besideProgramOr(CHardwareMgr::moduleFileName(deviceKey),
                                     COMID_MODULE_FOLDER_FROM_PROGRAM);
}

void TransportWatch::trace(const char* what, const std::string& detail) const {
    if (m_trace == nullptr) {
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%12.6f] ", seconds);
    // The trace goes to stderr: its lines start as every line there does.
    writeLine(m_trace, logPrefix(LogLevel::debug) + stamp + what + " " + detail);
}

void TransportWatch::opened(const ICommunicator& comm, const std::string& port,
                            const std::string& param, int result) {
    ReaderWatch::opened(comm, port, param, result);
    trace("open", (lastOpen()->serial ? "serial port \"" : "udp port \"") + port + "\" param \"" +
                      param + "\" -> " + std::to_string(result));
}

void TransportWatch::closed(const ICommunicator& comm, bool wasOpen) {
    ReaderWatch::closed(comm, wasOpen);
    if (wasOpen) {
        trace("close", "");
    }
}

// The traffic is formatted only for a trace: every card passes here.
void TransportWatch::sent(const ICommunicator& comm, const char* bytes, std::size_t count) {
    ReaderWatch::sent(comm, bytes, count);
    if (m_trace != nullptr) {
        trace("tx", textutil::hexDump(bytes, count));
    }
}

void TransportWatch::received(const ICommunicator& comm, const char* bytes, std::size_t count) {
    ReaderWatch::received(comm, bytes, count);
    if (m_trace != nullptr) {
        trace("rx", textutil::hexDump(bytes, count));
    }
}

void TransportWatch::failed(const ICommunicator& comm, int error) {
    ReaderWatch::failed(comm, error);
    trace("fail", kutility::osErrorText(error));
}

void TransportWatch::dropped(const ICommunicator& comm, const char* why, std::size_t count) {
    ReaderWatch::dropped(comm, why, count);
    trace("drop", std::string(why) + " (" + std::to_string(count) + " bytes)");
}

void TransportWatch::droppedFrom(const ICommunicator& comm, const char* why, std::size_t count,
                                 const std::string& senderAddress, unsigned senderPort) {
    ReaderWatch::droppedFrom(comm, why, count, senderAddress, senderPort);
    const bool v6 = senderAddress.find(':') != std::string::npos;
    trace("drop", std::string(why) + " from " + (v6 ? "[" + senderAddress + "]" : senderAddress) +
                      ":" + std::to_string(senderPort) + " (" + std::to_string(count) + " bytes)");
}

void TransportWatch::droppedBytes(const ICommunicator& comm, const char* why, const char* bytes,
                                  std::size_t count) {
    ReaderWatch::droppedBytes(comm, why, bytes, count);
    trace("drop", std::string(why) + " (" + std::to_string(count) +
                      " bytes): " + textutil::hexDump(bytes, count));
}

void TransportWatch::noCard(const ICommunicator& comm, const std::string& why, const char* bytes,
                            std::size_t count) {
    ReaderWatch::noCard(comm, why, bytes, count);
    trace("drop", "no card: " + why + " (" + std::to_string(count) +
                      " bytes): " + textutil::hexDump(bytes, count));
}

HostSession::HostSession(const CommonOptions& options) : m_options(options) {
    kutility::setBaseFolder(options.root);
    // comid writes UTF-8 (a Windows console gets UTF-16): its texts arrive whole in UTF-8, whatever
    // the system's code page, unless the user names another host code page.
    g_systemLanguageCode = options.langCode != 0 ? options.langCode : kutility::kCodePageUtf8;
    if (!options.translate.empty()) {
        kutility::setTranslateLanguage(options.translate);
        g_enableTranslate = 1;
    }
    uibase::setMessageBoxHandler([](const char* text, unsigned, unsigned) {
        const std::string shown =
            kutility::convertCodePage(text, g_systemLanguageCode, kutility::kCodePageUtf8);
        logLine(LogLevel::warning, "the module says: " + shown);
        return 0;
    });
}

HostSession::~HostSession() {
    close();
    uibase::setMessageBoxHandler(nullptr);
}

bool HostSession::load(std::string& error) {
    const std::string path =
        m_options.plugin.empty() ? defaultPluginPath(m_options.deviceKey) : m_options.plugin;
    std::string reason;
    if (CHardwareMgr::Instance()->loadModule(path, &reason, m_options.deviceKey) != 0) {
        error = "cannot load the module " + path + ": " + reason;
        return false;
    }
    m_loaded = true;
    for (IHardware* hardware : CHardwareMgr::Instance()->moduleHardware(m_options.deviceKey)) {
        if (auto* uid = findInterface<ItfCardReaderUID>(*hardware)) {
            m_readers.push_back({hardware, uid});
        }
    }
    if (m_readers.empty()) {
        error = "the module " + path + " registered no card reader";
        return false;
    }
    return true;
}

const kutility::SettingsReport* HostSession::lastReport(const Reader& reader) const {
    return m_watch.report(reader.hardware->getHardwareName());
}

std::string HostSession::explainFailure(const Reader& reader) const {
    // What the user can do about a port the OS refused: join a group, free it, ...
    std::string advice;
    const kutility::SettingsReport* report = lastReport(reader);
    const kutility::ReaderWatch::Open* open = m_watch.lastOpen();
    if (report != nullptr && !report->failure.empty() && open != nullptr && open->serial &&
        open->result > 0) {
        std::string device = open->port;
        kutility::serialDevicePath(open->port, device);
        advice = openFailureAdvice(open->port, device, open->result);
    }
    return m_watch.initialisationFailure(reader.hardware->getHardwareName(), advice);
}

void HostSession::close() {
    for (const Reader& reader : m_readers) {
        reader.hardware->terminate();
    }
    m_readers.clear();
    if (m_loaded) {
        std::string error;
        if (CHardwareMgr::Instance()->unloadModule(m_options.deviceKey, &error) != 0) {
            logLine(LogLevel::error, error);
        }
        m_loaded = false;
    }
}

}  // namespace comid
