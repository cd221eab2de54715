// The reader with its members in reach (read only), for tests of what initialisation leaves
// in them where no outside effect shows it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "hardware_COMID.h"

namespace testing_support {

class TestReader : public CTarvikComIDReader {
public:
    // The key a hardware manager would have given it while loading the module.
    void setDeviceKey(const std::string& key) { m_deviceKey = key; }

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
