#include "host_session.h"

#include <system_error>

#include "com_communicator.h"
#include "console.h"
#include "hardware_mgr.h"
#include "install_layout.h"
#include "json.h"
#include "log.h"
#include "port_advice.h"
#include "profile.h"
#include "program_folder.h"
#include "textutil.h"
#include "translate.h"
#include "udp_communicator.h"
#include "uibase.h"

namespace comid {

namespace {

std::string osError(int code) {
    return std::system_category().message(code);
}

}  // namespace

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

void printLine(std::FILE* out, const std::string& line) {
    writeText(out, line + "\n");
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
    printLine(m_trace, logPrefix(LogLevel::debug) + stamp + what + " " + detail);
}

void TransportWatch::opened(const ICommunicator& comm, const std::string& port,
                            const std::string& param, int result) {
    m_hasOpened = true;
    m_lastOpen = {dynamic_cast<const COMCommunicator*>(&comm) != nullptr, port, param, result};
    trace("open", (m_lastOpen.serial ? "serial port \"" : "udp port \"") + port + "\" param \"" +
                      param + "\" -> " + std::to_string(result));
}

void TransportWatch::closed(const ICommunicator&, bool wasOpen) {
    if (wasOpen) {
        trace("close", "");
    }
}

// The traffic is formatted only for a trace: every card passes here.
void TransportWatch::sent(const ICommunicator&, const char* bytes, std::size_t count) {
    if (m_trace != nullptr) {
        trace("tx", textutil::hexDump(bytes, count));
    }
}

void TransportWatch::received(const ICommunicator&, const char* bytes, std::size_t count) {
    if (m_trace != nullptr) {
        trace("rx", textutil::hexDump(bytes, count));
    }
}

void TransportWatch::failed(const ICommunicator&, int error) {
    trace("fail", osError(error));
    // A write that could not go out in time is stuck, not gone: the next one may pass.
    if (std::error_code(error, std::system_category()) != std::errc::timed_out) {
        m_failure = error != 0 ? error : -1;
    }
}

void TransportWatch::dropped(const ICommunicator&, const char* why, std::size_t count) {
    trace("drop", std::string(why) + " (" + std::to_string(count) + " bytes)");
    // The reader says so of every message it decoded into no card.
    if (std::string(why).compare(0, 8, "no card:") == 0) {
        ++m_messagesWithoutCard;
    }
}

void TransportWatch::droppedFrom(const ICommunicator&, const char* why, std::size_t count,
                                 const std::string& senderAddress, unsigned senderPort) {
    const bool v6 = senderAddress.find(':') != std::string::npos;
    trace("drop", std::string(why) + " from " + (v6 ? "[" + senderAddress + "]" : senderAddress) +
                      ":" + std::to_string(senderPort) + " (" + std::to_string(count) + " bytes)");
}

int TransportWatch::takeFailure() {
    const int failure = m_failure;
    m_failure = 0;
    return failure;
}

HostSession::HostSession(const CommonOptions& options)
    : m_options(options),
      m_previousObserver(kutility::setTransportObserver(&m_watch)),
      m_previousSettingsObserver(kutility::setSettingsObserver(this)) {
    kutility::setBaseFolder(options.root);
    if (options.langCode != 0) {
        g_systemLanguageCode = options.langCode;
    }
    if (!options.translate.empty()) {
        kutility::setTranslateLanguage(options.translate);
        g_enableTranslate = 1;
    }
    uibase::setMessageBoxHandler([this](const char* text, unsigned, unsigned) {
        const std::string shown =
            kutility::convertCodePage(text, g_systemLanguageCode, kutility::kCodePageUtf8);
        m_messages.push_back(shown);
        logLine(LogLevel::warning, "the module says: " + shown);
        return 0;
    });
}

HostSession::~HostSession() {
    close();
    uibase::setMessageBoxHandler(nullptr);
    kutility::setSettingsObserver(m_previousSettingsObserver);
    kutility::setTransportObserver(m_previousObserver);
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

void HostSession::settingsRead(const kutility::SettingsReport& report) {
    m_reports[report.device] = report;
}

const kutility::SettingsReport* HostSession::lastReport(const Reader& reader) const {
    const auto found = m_reports.find(reader.hardware->getHardwareName());
    return found != m_reports.end() ? &found->second : nullptr;
}

std::string HostSession::explainFailure(const Reader& reader) const {
    const kutility::SettingsReport* report = lastReport(reader);
    if (report == nullptr || report->failure.empty()) {
        return "initialisation failed (the module gave no reason)";
    }
    // What the user can do about a port the OS refused: join a group, free it, ...
    std::string failure = report->failure;
    const TransportWatch::Open& open = m_watch.lastOpen();
    if (m_watch.hasOpened() && open.serial && open.result > 0) {
        std::string device = open.port;
        kutility::serialDevicePath(open.port, device);
        const std::string advice = openFailureAdvice(open.port, device, open.result);
        if (!advice.empty()) {
            failure += "; " + advice;
        }
    }
    return failure + "; " + report->origin;
}

std::vector<std::string> HostSession::takeMessages() {
    std::vector<std::string> messages;
    messages.swap(m_messages);
    return messages;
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
