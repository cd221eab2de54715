#include "hardware_COMID.h"

#include <cstdint>
#include <cstring>

#include "hardware_mgr.h"
#include "profile.h"
#include "translate.h"
#include "tzstring.h"
#include "uibase.h"
#include "uid_decoding.h"

namespace {

// Every setting of the reader lives here; the device's own file only names the section.
constexpr const char* kStaticIni = ".\\config\\static.ini";
constexpr const char* kDefaultSection = "comid";

// Key of this source file in the translation catalogues.
constexpr const char* kSourceFileKey = ".\\hardware_COMID.cpp";

// The module's own texts, in GBK (code page 936).
// 配置文件错误，引用的序号大于最大长度！
constexpr const char* kTextBadPosition =
    "\xc5\xe4\xd6\xc3\xce\xc4\xbc\xfe\xb4\xed\xce\xf3\xa3\xac\xd2\xfd\xd3\xc3\xb5\xc4"
    "\xd0\xf2\xba\xc5\xb4\xf3\xd3\xda\xd7\xee\xb4\xf3\xb3\xa4\xb6\xc8\xa3\xa1";
constexpr int kLineBadPosition = 110;
// 操作成功！
constexpr const char* kTextSuccess = "\xb2\xd9\xd7\xf7\xb3\xc9\xb9\xa6\xa3\xa1";
constexpr int kLineSuccess = 362;
// 其它未知错误！
constexpr const char* kTextOtherError = "\xc6\xe4\xcb\xfc\xce\xb4\xd6\xaa\xb4\xed\xce\xf3\xa3\xa1";
constexpr int kLineOtherError = 363;

constexpr int kResultSuccess = 0;
constexpr int kResultOtherError = 99;

// A Chinese literal as the host shows it: unchanged on a GBK host without translation,
// otherwise as the host's translation gives it.
std::string localised(int line, const char* literal) {
    if (g_systemLanguageCode == kutility::kCodePageGbk && g_enableTranslate == 0) {
        return literal;
    }
    return translateCode(kSourceFileKey, line, literal);
}

// Reads profile keys of one initialisation through a single zeroed work buffer.
class ProfileReader {
public:
    ProfileReader() { std::memset(m_buffer, 0, sizeof m_buffer); }

    std::string text(const std::string& section, const char* key, const char* defaultText,
                     const std::string& file) {
        kelGetPrivateProfileString(section.c_str(), key, defaultText, m_buffer, sizeof m_buffer,
                                   file.c_str());
        return m_buffer;
    }

    static int integer(const std::string& section, const char* key, int defaultValue) {
        return static_cast<int>(
            kelGetPrivateProfileInt(section.c_str(), key, defaultValue, kStaticIni));
    }

private:
    char m_buffer[1024];
};

// A binary-mode position must lie below max-length and inside the message's data area.
bool acceptablePosition(int position, int maxLength) {
    return position < maxLength && position >= 0 && position < MsgBuffer::kCapacity;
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
    ProfileReader profile;
    const std::string deviceFile = getDevConfigFile(m_deviceKey);

    m_section = profile.text("common", "section", "", deviceFile);
    if (m_section.empty()) {
        m_section = profile.text(kDefaultSection, "select-section", "", kStaticIni);
    }
    if (m_section.empty()) {
        m_section = kDefaultSection;
    }

    m_type = profile.text(m_section, "type", "com", kStaticIni);
    m_comm = m_type == "com" ? static_cast<ICommunicator*>(&m_comComm) : &m_udpComm;

    const std::string port = profile.text(m_section, "port", "1", kStaticIni);
    const std::string param = profile.text(m_section, "param", "", kStaticIni);
    m_readCmd = profile.text(m_section, "readcmd", "", kStaticIni);
    m_effBegin = ProfileReader::integer(m_section, "effstr-begin", 0);
    m_effEnd = ProfileReader::integer(m_section, "effstr-end", 0);
    m_fixLength = ProfileReader::integer(m_section, "fix-length", 0);
    m_endByEnter = ProfileReader::integer(m_section, "end-by-enter", 0);
    getIntMap(kStaticIni, m_section, "pos-values", m_posValues);
    m_timeout = ProfileReader::integer(m_section, "timeouts", 200);

    int openResult = m_comm->open(port, param);
    if (openResult < 0) {
        m_comm = nullptr;  // malformed settings: no transport to speak of
        return false;
    }
    if (openResult > 0) {
        return false;  // the OS refused; the transport stays designated
    }

    getDeviceUniqueID(true);
    m_maxLength = ProfileReader::integer(m_section, "max-length", 0);
    m_minLength = ProfileReader::integer(m_section, "min-length", 0);
    const std::string serials = profile.text(m_section, "number-serials", "", kStaticIni);

    if (m_maxLength != 0) {
        m_serialIndexes.clear();
        std::vector<std::string> pieces;
        TZString::Split(pieces, serials, "|", false, false);
        for (const std::string& piece : pieces) {
            const int position = TZString::GetInt(piece);
            if (!acceptablePosition(position, m_maxLength)) {
                AllMessageBox(localised(kLineBadPosition, kTextBadPosition).c_str(), 0, 0);
                openResult = -1;
                break;
            }
            m_serialIndexes.push_back(position);
        }
        if (openResult < 0) {
            m_comm->close();
            m_comm = nullptr;
        }
    }
    return openResult == 0;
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
        texts.emplace(kResultSuccess, localised(kLineSuccess, kTextSuccess));
        texts.emplace(kResultOtherError, localised(kLineOtherError, kTextOtherError));
        return texts;
    }();
    const auto found = s_resultTexts.find(code);
    return found != s_resultTexts.end() ? found->second : s_resultTexts.at(kResultOtherError);
}

std::string CTarvikComIDReader::readUID(std::vector<std::string>& results, const char*) {
    // Only a serial device is asked; a UDP reader sends on its own.
    if (m_comm != nullptr && !m_readCmd.empty() && dynamic_cast<COMCommunicator*>(m_comm)) {
        sendComCmd(m_readCmd, *m_comm, false);
    }
    if (m_comm == nullptr) {
        return std::string();
    }

    MsgBuffer message;
    if (m_comm->read(message, m_timeout) < 1) {
        return std::string();
    }
    if (m_maxLength != 0 && comid::receivedLength(message) > m_maxLength) {
        return std::string();
    }

    std::string uid;
    if (m_maxLength != 0 && m_fixLength == 0) {
        // Read at every call, so the file can be changed while the reader runs.
        const bool bcd = ProfileReader::integer(m_section, "is-bcd", 0) != 0;
        uid = comid::decodeBinary(message, m_minLength, m_serialIndexes, bcd);
    } else {
        const comid::TextFraming framing{m_effBegin, m_effEnd, m_fixLength, m_endByEnter,
                                         m_posValues};
        uid = comid::decodeText(message, framing, *m_comm, m_timeout);
    }

    if (!uid.empty()) {
        results.assign(10, std::string());
        results[4] = uid;
    }
    return uid;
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
