// The reader with its members in reach, for tests of what has no outside effect.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "hardware_COMID.h"

namespace testing_support {

// The settings that initialisation would load.
struct ReaderSettings {
    int maxLength = 0;
    int minLength = 0;
    int fixLength = 0;
    int effBegin = 0;
    int effEnd = 0;
    int endByEnter = 0;
    std::vector<int> serials;
    std::map<int, int> posValues;
    std::string readCmd;
    int timeout = 200;
};

class TestReader : public CTarvikComIDReader {
public:
    void configure(const ReaderSettings& s) {
        m_maxLength = s.maxLength;
        m_minLength = s.minLength;
        m_fixLength = s.fixLength;
        m_effBegin = s.effBegin;
        m_effEnd = s.effEnd;
        m_endByEnter = s.endByEnter;
        m_serialIndexes = s.serials;
        m_posValues = s.posValues;
        m_readCmd = s.readCmd;
        m_timeout = s.timeout;
        m_section = "comid";
    }
    void setDeviceKey(const std::string& key) { m_deviceKey = key; }
    void use(ICommunicator* comm) { m_comm = comm; }

    ICommunicator* active() const { return m_comm; }
    const ICommunicator* serialTransport() const { return &m_comComm; }
    const ICommunicator* udpTransport() const { return &m_udpComm; }
    const std::string& section() const { return m_section; }
    const std::string& type() const { return m_type; }
    int timeout() const { return m_timeout; }
    int maxLength() const { return m_maxLength; }
    int minLength() const { return m_minLength; }
    int effBegin() const { return m_effBegin; }
    int effEnd() const { return m_effEnd; }
    int fixLength() const { return m_fixLength; }
    int endByEnter() const { return m_endByEnter; }
    const std::string& readCmd() const { return m_readCmd; }
    const std::map<int, int>& posValues() const { return m_posValues; }
    const std::vector<int>& serialIndexes() const { return m_serialIndexes; }
};

}  // namespace testing_support
