// STUB: replaced by the serial transport work.
#include "com_communicator.h"

struct COMCommunicator::Impl {
    std::string path;
    kutility::SerialSettings settings;
};
COMCommunicator::COMCommunicator() : m_impl(new Impl) {}
COMCommunicator::~COMCommunicator() = default;
int COMCommunicator::open(const std::string&, const std::string&) { return -1; }
int COMCommunicator::close() { return 0; }
int COMCommunicator::write(const char*, int) { return 0; }
int COMCommunicator::read(MsgBuffer&, int) { return 0; }
void COMCommunicator::discardInput() {}
bool COMCommunicator::isOpen() const { return false; }
const std::string& COMCommunicator::devicePath() const { return m_impl->path; }
const kutility::SerialSettings& COMCommunicator::settings() const { return m_impl->settings; }
