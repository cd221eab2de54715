#include "capi_reader.h"

#include <cstring>
#include <system_error>

#include "com_communicator.h"
#include "failure_text.h"
#include "hardware_mgr.h"
#include "message_box.h"
#include "os_error_text.h"
#include "translate.h"
#include "uibase.h"

namespace capi {

namespace {

constexpr const char* kDeviceKey = "hardware_COMID";

}  // namespace

// Sees every transport while the reader is open: what it opened and whether its device
// failed; and what the module made of its settings. Everything is passed on to the observers
// the host had installed before.
class Reader::Watch : public kutility::TransportObserver, public kutility::SettingsObserver {
public:
    Watch()
        : m_previous(kutility::setTransportObserver(this)),
          m_previousSettings(kutility::setSettingsObserver(this)) {}
    ~Watch() override {
        kutility::setSettingsObserver(m_previousSettings);
        kutility::setTransportObserver(m_previous);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    void opened(const ICommunicator& comm, const std::string& port, const std::string& param,
                int result) override {
        m_hasOpened = true;
        m_lastOpen = {dynamic_cast<const COMCommunicator*>(&comm) != nullptr, port, param, result};
        if (m_previous != nullptr) {
            m_previous->opened(comm, port, param, result);
        }
    }
    void closed(const ICommunicator& comm, bool wasOpen) override {
        if (m_previous != nullptr) {
            m_previous->closed(comm, wasOpen);
        }
    }
    void sent(const ICommunicator& comm, const char* bytes, std::size_t count) override {
        if (m_previous != nullptr) {
            m_previous->sent(comm, bytes, count);
        }
    }
    void received(const ICommunicator& comm, const char* bytes, std::size_t count) override {
        if (m_previous != nullptr) {
            m_previous->received(comm, bytes, count);
        }
    }
    void failed(const ICommunicator& comm, int error) override {
        // A write that could not go out in time is stuck, not gone: the next one may pass.
        if (std::error_code(error, std::system_category()) != std::errc::timed_out) {
            m_failure = error != 0 ? error : -1;
        }
        if (m_previous != nullptr) {
            m_previous->failed(comm, error);
        }
    }
    void dropped(const ICommunicator& comm, const char* why, std::size_t count) override {
        if (m_previous != nullptr) {
            m_previous->dropped(comm, why, count);
        }
    }

    void settingsRead(const kutility::SettingsReport& report) override {
        m_report = report;
        m_hasReport = true;
        if (m_previousSettings != nullptr) {
            m_previousSettings->settingsRead(report);
        }
    }

    const OpenRecord* lastOpen() const { return m_hasOpened ? &m_lastOpen : nullptr; }
    const kutility::SettingsReport* report() const { return m_hasReport ? &m_report : nullptr; }
    // The OS error of a device failure since the last call (-1 without a code); 0: none.
    int takeFailure() {
        const int failure = m_failure;
        m_failure = 0;
        return failure;
    }

private:
    kutility::TransportObserver* m_previous;
    kutility::SettingsObserver* m_previousSettings;
    kutility::SettingsReport m_report;
    bool m_hasReport = false;
    bool m_hasOpened = false;
    OpenRecord m_lastOpen;
    int m_failure = 0;
};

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
    m_watch = std::make_unique<Watch>();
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
    if (!m_loaded->hardware->initialize()) {
        error = "cannot initialise the card reader: " + explainFailure(m_watch->report());
        for (const std::string& message : m_messages) {
            error += "\nthe module says: " + message;
        }
        close();
        return false;
    }
    // What an installer should hear of: a missing settings file, a misspelled key, ...
    warnings.clear();
    if (const kutility::SettingsReport* report = m_watch->report()) {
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
            const OpenRecord* open = m_watch->lastOpen();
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
