#include "hardware_COMID.h"

#include "card_read.h"
#include "hardware_mgr.h"
#include "initialisation_failure.h"
#include "profile.h"
#include "read_limit.h"
#include "reader_initialisation.h"
#include "settings_description.h"
#include "settings_report.h"
#include "translate.h"
#include "uibase.h"

namespace {

// The module's own texts, in GBK (code page 936). A translation catalogue holds each under
// this section and the entry number beside it: the numbers are the catalogues' keys, kept
// as they are whatever the lines of this file are now.
constexpr const char* kCatalogueSection = ".\\hardware_COMID.cpp";
// 配置文件错误，引用的序号大于最大长度！
constexpr const char* kTextBadPosition =
    "\xc5\xe4\xd6\xc3\xce\xc4\xbc\xfe\xb4\xed\xce\xf3\xa3\xac\xd2\xfd\xd3\xc3\xb5\xc4"
    "\xd0\xf2\xba\xc5\xb4\xf3\xd3\xda\xd7\xee\xb4\xf3\xb3\xa4\xb6\xc8\xa3\xa1";
constexpr int kCatalogueLineBadPosition = 110;
// 操作成功！
constexpr const char* kTextSuccess = "\xb2\xd9\xd7\xf7\xb3\xc9\xb9\xa6\xa3\xa1";
constexpr int kCatalogueLineSuccess = 362;
// 其它未知错误！
constexpr const char* kTextOtherError = "\xc6\xe4\xcb\xfc\xce\xb4\xd6\xaa\xb4\xed\xce\xf3\xa3\xa1";
constexpr int kCatalogueLineOtherError = 363;

constexpr int kResultSuccess = 0;
constexpr int kResultOtherError = 99;

// A Chinese literal as the host shows it: unchanged on a GBK host without translation,
// otherwise as the host's translation gives it.
std::string localised(int line, const char* literal) {
    if (g_systemLanguageCode == kutility::kCodePageGbk && g_enableTranslate == 0) {
        return literal;
    }
    return translateCode(kCatalogueSection, line, literal);
}

// Closes a transport whose settings cannot be used; the initialisation then fails.
void dropTransport(ICommunicator*& comm) {
    comm->close();
    comm = nullptr;
}

// Tells a host that asked to hear what the initialisation made of its settings; answers
// whether it succeeded (no failure).
bool report(kutility::SettingsObserver* observer, const std::string& device,
            comid::ReaderSettings& settings, const std::string& failure) {
    if (observer != nullptr) {
        // The mode's name says whether records are read as BCD now.
        bool bcd = false;
        comid::readIsBcd(settings.section, bcd);
        settings.isBcd = bcd ? 1 : 0;
        observer->settingsRead(comid::settingsReport(settings, device, failure));
    }
    return failure.empty();
}

}  // namespace

CTarvikComIDReader::CTarvikComIDReader()
    : m_maxLength(0),
      m_effBegin(0),
      m_effEnd(0),
      m_fixLength(0),
      m_endByEnter(0),
      m_udpComm(true),
      m_comm(nullptr) {
    addFuncInfo(static_cast<ItfCardReaderUID*>(this));
}

CTarvikComIDReader::~CTarvikComIDReader() {
    removeFuncInfo(static_cast<ItfCardReaderUID*>(this));
    terminate();
}

bool CTarvikComIDReader::isFunctionEnabled(HW_FUNCTION function) {
    return function == HW_FUNC_READ_UID;
}

std::string CTarvikComIDReader::getDeviceUniqueID(bool) {
    return "00-00-00-00";
}

bool CTarvikComIDReader::initialize_impl() {
    // Each member takes its value as its key is read; the transport is opened in between.
    class Steps : public comid::InitialisationSteps {
    public:
        explicit Steps(CTarvikComIDReader& reader) : m_reader(reader) {}

        void section(const std::string& name) override { m_reader.m_section = name; }
        void type(const std::string& type) override {
            m_reader.m_type = type;
            m_reader.m_comm = comid::selectsSerialPort(type)
                                  ? static_cast<ICommunicator*>(&m_reader.m_comComm)
                                  : &m_reader.m_udpComm;
        }
        void readCmd(const std::string& command) override { m_reader.m_readCmd = command; }
        void effBegin(int value) override { m_reader.m_effBegin = value; }
        void effEnd(int value) override { m_reader.m_effEnd = value; }
        void fixLength(int value) override { m_reader.m_fixLength = value; }
        void endByEnter(int value) override { m_reader.m_endByEnter = value; }
        void posValues(const std::map<int, int>& values) override { m_reader.m_posValues = values; }
        void timeout(int value) override { m_reader.m_timeout = value; }
        int open(const std::string& port, const std::string& param) override {
            const int result = m_reader.m_comm->open(port, param);
            if (result < 0) {
                // Malformed texts leave no transport to speak of; an OS refusal keeps it.
                m_reader.m_comm = nullptr;
            } else if (result == 0) {
                m_reader.getDeviceUniqueID(true);
            }
            return result;
        }
        void maxLength(int value) override { m_reader.m_maxLength = value; }
        void minLength(int value) override { m_reader.m_minLength = value; }
        void serialIndexes(const std::vector<int>& positions) override {
            m_reader.m_serialIndexes = positions;
        }

    private:
        CTarvikComIDReader& m_reader;
    };

    // Where keys came from is looked up only for a host that asked to hear of it.
    kutility::SettingsObserver* const observer = kutility::settingsObserver();
    comid::ReaderSettings settings;
    // Every key of this initialisation comes from one complete state of the files: one caught
    // while being written is waited for, and the initialisation fails rather than start on a
    // half-written one (or on the defaults of an emptied one).
    const std::string deviceFile = getDevConfigFile(m_deviceKey);
    const kutility::ProfileHold hold({deviceFile, comid::kStaticIni});
    if (!hold.ok()) {
        if (observer != nullptr) {
            observer->settingsRead(comid::unsettledReport(deviceFile, m_deviceKey, hold.failure()));
        }
        return false;
    }
    Steps steps(*this);
    const comid::Initialisation outcome =
        comid::initialise(deviceFile, settings, observer != nullptr, steps);
    switch (outcome.end) {
        case comid::Initialisation::End::ready:
            m_rules = settings.rules();
            // How long a serial read may go on follows from the longest message these
            // settings take.
            m_comComm.setLongestMessage(comid::longestMessage(m_rules).bytes);
            break;
        case comid::Initialisation::End::openFailed:
            break;
        case comid::Initialisation::End::positionRefused:
            AllMessageBox(localised(kCatalogueLineBadPosition, kTextBadPosition).c_str(), 0, 0);
            dropTransport(m_comm);
            break;
        case comid::Initialisation::End::frameRefused:
            dropTransport(m_comm);
            break;
    }
    return report(observer, m_deviceKey, settings, comid::failureOf(settings, outcome));
}

void CTarvikComIDReader::terminate_impl() {
    if (m_comm != nullptr) {
        m_comm->close();
    }
}

int CTarvikComIDReader::beep(int) {
    return 0;
}

HW_READER_TYPE CTarvikComIDReader::getHardwareType() {
    return HW_READER_ID_UID;
}

std::map<HW_CARD_TYPE, std::string> CTarvikComIDReader::getSupportedCardType() {
    return {{HW_CARD_ID, getCardName(HW_CARD_ID)}};
}

std::string CTarvikComIDReader::getErrorInfo(int code) {
    // Built and localised once, at the first call, and torn down at unload.
    static const std::map<int, std::string> s_resultTexts = [] {
        std::map<int, std::string> texts;
        texts.emplace(kResultSuccess, localised(kCatalogueLineSuccess, kTextSuccess));
        texts.emplace(kResultOtherError, localised(kCatalogueLineOtherError, kTextOtherError));
        return texts;
    }();
    const auto found = s_resultTexts.find(code);
    return found != s_resultTexts.end() ? found->second : s_resultTexts.at(kResultOtherError);
}

std::string CTarvikComIDReader::readUID(std::vector<std::string>& results, const char*) {
    return comid::readCard({m_comm, comid::selectsSerialPort(m_type), m_readCmd, m_timeout},
                           m_rules, results);
}

namespace {

// Creates the module's one reader at load and tears it down at unload.
class REGISTER_COMID_RW_ALL {
public:
    REGISTER_COMID_RW_ALL() : m_reader(new CTarvikComIDReader) {
        CHardwareMgr::Instance()->addHardware(m_reader);
    }
    REGISTER_COMID_RW_ALL(const REGISTER_COMID_RW_ALL&) = delete;
    REGISTER_COMID_RW_ALL& operator=(const REGISTER_COMID_RW_ALL&) = delete;

    virtual ~REGISTER_COMID_RW_ALL() {
        CHardwareMgr::Instance()->removeHardware(m_reader);
        if (m_reader->isInitialized()) {
            m_reader->terminate_impl();
            m_reader->setInitialized(false);
        }
        delete m_reader;
        m_reader = nullptr;
    }

private:
    CTarvikComIDReader* m_reader;
};

// The last static object of the module, so everything it relies on is built before it.
REGISTER_COMID_RW_ALL g_registrar;

}  // namespace
