#include "transport/PacketLossControlBase.h"

#include "core/Logging.h"
#include "transport/PacketFlowControlBase.h"

namespace rdasiolib {

PacketLossControlBase::PacketLossControlBase(rdhelper::CStrand* ownerStrand) : m_OwnerStrand(ownerStrand) {}

PacketLossControlBase::~PacketLossControlBase() = default;

void PacketLossControlBase::Shutdown()
{
    m_FlowControl.reset();
}

void PacketLossControlBase::HandleUdpAck2(const rdhelper::CCommand&)
{
    RD_LOG(rdhelper::LogLevel::Critical, L"PacketLossControlBase::HandleUdpAck2(): CMD_UDP_ACK2 not handled");
}

void PacketLossControlBase::SetFlowControl(const std::shared_ptr<PacketFlowControlBase>& flowControl)
{
    m_FlowControl = flowControl;
}

} // namespace rdasiolib
