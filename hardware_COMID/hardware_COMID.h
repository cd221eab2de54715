// An ID-card reader on a serial port or over UDP that reports a card's identifier as a short
// text or binary message; answers it as a ten-digit card UID.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "com_communicator.h"
#include "hardware.h"
#include "udp_communicator.h"
#include "uid_decoding.h"

#if defined(_WIN32)
#if defined(HARDWARE_COMID_BUILD)
#define HARDWARE_COMID_API __declspec(dllexport)
#else
#define HARDWARE_COMID_API __declspec(dllimport)
#endif
#else
#define HARDWARE_COMID_API __attribute__((visibility("default")))
#endif

class HARDWARE_COMID_API CTarvikComIDReader : public IHardwareImpl, public ItfCardReaderUID {
public:
    CTarvikComIDReader();
    ~CTarvikComIDReader() override;

    bool isFunctionEnabled(HW_FUNCTION function) override;
    std::string getDeviceUniqueID(bool refresh) override;
    bool initialize_impl() override;
    void terminate_impl() override;
    int beep(int times) override;
    HW_READER_TYPE getHardwareType() override;
    std::map<HW_CARD_TYPE, std::string> getSupportedCardType() override;
    std::string getErrorInfo(int code) override;

    std::string readUID(std::vector<std::string>& results, const char* extra) override;

protected:
    // Settings, loaded from the profile by initialize_impl.
    std::string m_type;
    int m_minLength;
    int m_maxLength;
    int m_timeout;
    int m_effBegin;
    int m_effEnd;
    std::string m_readCmd;
    int m_fixLength;
    std::map<int, int> m_posValues;
    int m_endByEnter;
    std::string m_section;
    std::vector<int> m_serialIndexes;

    // The two transports; m_comm designates the active one, or is null.
    COMCommunicator m_comComm;
    UDPCommunicator m_udpComm;
    ICommunicator* m_comm;

    // What a card read works with, built once from the settings of the last initialisation
    // that got them all: the members above that take a message apart, and the frame checks
    // and number rules beyond the keys above (all off by default).
    comid::RecordRules m_rules;
};
