// STUB: replaced by the UDP transport work.
#include "udp_communicator.h"

struct UDPCommunicator::Impl {};
UDPCommunicator::UDPCommunicator(bool) : m_impl(new Impl) {}
UDPCommunicator::~UDPCommunicator() = default;
int UDPCommunicator::open(const std::string&, const std::string&) { return -1; }
int UDPCommunicator::close() { return 0; }
int UDPCommunicator::write(const char*, int) { return 0; }
int UDPCommunicator::read(MsgBuffer&, int) { return 0; }
void UDPCommunicator::discardInput() {}
bool UDPCommunicator::isOpen() const { return false; }
std::uint16_t UDPCommunicator::localPort() const { return 0; }
std::uint64_t UDPCommunicator::droppedDatagrams() const { return 0; }
std::string UDPCommunicator::localAddress() const { return std::string(); }
