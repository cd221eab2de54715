#include "hardware_COMID.h"

#include "hardware_mgr.h"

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

std::string CTarvikComIDReader::getDeviceUniqueID(bool) { return "00-00-00-00"; }

bool CTarvikComIDReader::initialize_impl() { return false; }

void CTarvikComIDReader::terminate_impl() {}

int CTarvikComIDReader::beep(int) { return 0; }

HW_READER_TYPE CTarvikComIDReader::getHardwareType() { return HW_READER_ID_UID; }

std::map<HW_CARD_TYPE, std::string> CTarvikComIDReader::getSupportedCardType() {
    return {{HW_CARD_ID, getCardName(HW_CARD_ID)}};
}

std::string CTarvikComIDReader::getErrorInfo(int) { return std::string(); }

std::string CTarvikComIDReader::readUID(std::vector<std::string>&, const char*) {
    return std::string();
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

// Built last of the module's static objects, so everything it relies on is ready.
REGISTER_COMID_RW_ALL g_registrar;

}  // namespace
