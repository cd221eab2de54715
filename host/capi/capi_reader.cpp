#include "capi_reader.h"

#include <cstring>

#include "hardware_mgr.h"
#include "message_box.h"
#include "os_error_text.h"
#include "profile.h"
#include "reader_settings.h"
#include "reader_watch.h"
#include "settings_warnings.h"
#include "translate.h"
#include "uibase.h"

namespace capi {

namespace {

constexpr const char* kDeviceKey = "hardware_COMID";

}  // namespace

// What is loaded while the reader is open, and what it replaced of the host's.
struct Reader::Loaded {
    bool moduleLoaded = false;
    IHardware* hardware = nullptr;
    ItfCardReaderUID* uid = nullptr;
    uibase::MessageBoxHandler hostHandler;
};

Reader::Reader() = default;

Reader::~Reader() {
    close();
}

bool Reader::open(const std::string& moduleFolder, const MessageSink& sink, std::string& error,
                  std::vector<std::string>& warnings) {
    close();
    m_messages.clear();
    m_pendingUid.clear();
    m_failure = 0;
    m_watch = std::make_unique<kutility::ReaderWatch>();
    m_loaded = std::make_unique<Loaded>();
    // The module's texts come in the host code page: UTF-8, the interface's own.
    g_systemLanguageCode = kutility::kCodePageUtf8;
    m_loaded->hostHandler =
        uibase::setMessageBoxHandler([this, sink](const char* text, unsigned type, unsigned flags) {
            const std::string utf8 =
                kutility::convertCodePage(text, g_systemLanguageCode, kutility::kCodePageUtf8);
            m_messages.push_back(utf8);
            if (sink.handler != nullptr) {
                sink.handler(utf8.c_str(), sink.context);
                return 0;
            }
            const uibase::MessageBoxHandler& host = m_loaded->hostHandler;
            return host ? host(text, type, flags)
                        : uibase::showDefaultMessageBox(text, type, flags);
        });

    const std::string path = moduleFolder + "/" + CHardwareMgr::moduleFileName(kDeviceKey);
    std::string reason;
    if (CHardwareMgr::Instance()->loadModule(path, &reason, kDeviceKey) != 0) {
        error = "cannot load the module " + path + ": " + reason;
        close();
        return false;
    }
    m_loaded->moduleLoaded = true;
    for (IHardware* hardware : CHardwareMgr::Instance()->moduleHardware(kDeviceKey)) {
        if (auto* uid = findInterface<ItfCardReaderUID>(*hardware)) {
            m_loaded->hardware = hardware;
            m_loaded->uid = uid;
            break;
        }
    }
    if (m_loaded->uid == nullptr) {
        error = "the module " + path + " registered no card reader";
        close();
        return false;
    }
    // A configuration that cannot be used is refused before any port is opened, as comid
    // read refuses it: the module would run on the defaults (serial port 1). Judged on the
    // complete state of the files that the initialisation then reads.
    const std::string deviceFile = IHardware::devConfigFileFor(kDeviceKey);
    const kutility::ProfileHold hold({deviceFile, comid::kStaticIni});
    if (!hold.ok()) {
        error = "the configuration cannot be used: " + hold.failure();
        close();
        return false;
    }
    const std::vector<comid::ConfigurationError> refused =
        comid::configurationErrors(comid::loadReaderSettings(deviceFile));
    if (!refused.empty()) {
        error = "the configuration cannot be used: " + refused.front().what +
                (refused.front().hint.empty() ? "" : "; " + refused.front().hint);
        close();
        return false;
    }
    if (!m_loaded->hardware->initialize()) {
        error = "cannot initialise the card reader: " +
                m_watch->initialisationFailure(kDeviceKey, std::string());
        for (const std::string& message : m_messages) {
            error += "\nthe module says: " + message;
        }
        close();
        return false;
    }
    // What an installer should hear of: a missing settings file, a misspelled key, ...
    warnings.clear();
    if (const kutility::SettingsReport* report = m_watch->report(kDeviceKey)) {
        warnings = report->warnings;
    }
    return true;
}

ReadResult Reader::read(char* uid, int size) {
    std::string text;
    if (!m_pendingUid.empty()) {
        text.swap(m_pendingUid);
    } else if (m_failure != 0) {
        return {COMID_ERROR_DEVICE, m_failureText};
    } else if (m_loaded == nullptr || m_loaded->uid == nullptr) {
        return {COMID_ERROR_ARGUMENT, "the reader is closed"};
    } else {
        m_watch->takeFailure();
        std::vector<std::string> list;
        text = m_loaded->uid->readUID(list, nullptr);
        const int failure = m_watch->takeFailure();
        if (failure != 0) {
            const kutility::ReaderWatch::Open* open = m_watch->lastOpen();
            m_failure = failure;
            m_failureText = "the device went away";
            if (open != nullptr) {
                m_failureText += std::string(open->serial ? " (serial" : " (UDP") + " port \"" +
                                 open->port + "\")";
            }
            if (failure > 0) {
                m_failureText += ": " + kutility::osErrorText(failure);
            }
            m_failureText += "; close the reader and open it again";
        }
        if (text.empty() && m_failure != 0) {
            return {COMID_ERROR_DEVICE, m_failureText};
        }
    }
    uid[0] = '\0';
    if (text.size() + 1 > static_cast<std::size_t>(size)) {
        const std::string why = "the UID has " + std::to_string(text.size()) +
                                " characters: with its zero it does not fit " +
                                std::to_string(size) + " bytes; the next read gives it";
        m_pendingUid.swap(text);
        return {COMID_ERROR_SIZE, why};
    }
    std::memcpy(uid, text.data(), text.size());
    uid[text.size()] = '\0';
    return {static_cast<int>(text.size()), std::string()};
}

void Reader::close() {
    if (m_loaded == nullptr) {
        m_watch.reset();
        return;
    }
    if (m_loaded->hardware != nullptr) {
        m_loaded->hardware->terminate();
    }
    if (m_loaded->moduleLoaded) {
        std::string ignored;  // nothing the host could do about it
        CHardwareMgr::Instance()->unloadModule(kDeviceKey, &ignored);
    }
    restoreHost();
}

void Reader::restoreHost() {
    uibase::setMessageBoxHandler(std::move(m_loaded->hostHandler));
    m_loaded.reset();
    m_watch.reset();
}

}  // namespace capi
