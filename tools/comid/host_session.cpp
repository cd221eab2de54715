#include "host_session.h"

#include <system_error>

#include "com_communicator.h"
#include "console.h"
#include "hardware_mgr.h"
#include "profile.h"
#include "program_folder.h"
#include "reader_config.h"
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

void printLine(std::FILE* out, const std::string& line) {
    writeText(out, line + "\n");
}

std::string defaultPluginPath(const std::string& deviceKey) {
    return kutility::programFolder() + "/" + CHardwareMgr::moduleFileName(deviceKey);
}

void TransportWatch::trace(const char* what, const std::string& detail) const {
    if (m_trace == nullptr) {
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%12.6f] ", seconds);
    printLine(m_trace, stamp + std::string(what) + " " + detail);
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

void TransportWatch::sent(const ICommunicator&, const char* bytes, std::size_t count) {
    trace("tx", textutil::hexDump(bytes, count));
}

void TransportWatch::received(const ICommunicator&, const char* bytes, std::size_t count) {
    trace("rx", textutil::hexDump(bytes, count));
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
}

int TransportWatch::takeFailure() {
    const int failure = m_failure;
    m_failure = 0;
    return failure;
}

HostSession::HostSession(const CommonOptions& options)
    : m_options(options), m_previousObserver(kutility::setTransportObserver(&m_watch)) {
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
        printLine(stderr, "comid: the module says: " + shown);
        return 0;
    });
}

HostSession::~HostSession() {
    close();
    uibase::setMessageBoxHandler(nullptr);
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

std::string HostSession::explainFailure(const Reader& reader) const {
    const ReaderConfig config = loadReaderConfig(reader.hardware->getHardwareName());
    const std::string where = "section [" + config.section + "] of " +
                              kutility::resolvePath(config.staticFile) + " (" +
                              config.sectionReason + ")";
    if (!m_watch.hasOpened()) {
        return "initialisation failed before opening a transport; settings from " + where;
    }
    const TransportWatch::Open& open = m_watch.lastOpen();
    std::string problem;
    if (open.result < 0) {
        std::string detail;
        bool understood = true;
        if (open.serial) {
            kutility::SerialSettings settings;
            std::string path;
            understood = kutility::serialDevicePath(open.port, path, &detail) &&
                         kutility::parseSerialSettings(open.param, settings, &detail);
        } else {
            kutility::UdpEndpoints endpoints;
            understood = kutility::parseUdpEndpoints(open.port, open.param, endpoints, &detail);
        }
        problem = std::string(open.serial ? "serial" : "UDP") + " port \"" + open.port +
                  "\" with param \"" + open.param + "\" is not understood" +
                  (understood ? "" : ": " + detail);
    } else if (open.result > 0) {
        std::string device = open.port;
        if (open.serial) {
            kutility::serialDevicePath(open.port, device);
        }
        problem = std::string(open.serial ? "cannot open serial port " : "cannot open UDP port ") +
                  device + " (port \"" + open.port + "\"): " + osError(open.result);
    } else {
        problem = "\"number-serials\" (" + config.numberSerials +
                  ") holds a position that is negative or not below \"max-length\" (" +
                  std::to_string(config.maxLength) + ")";
    }
    return problem + "; settings from " + where;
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
            printLine(stderr, "comid: " + error);
        }
        m_loaded = false;
    }
}

}  // namespace comid
