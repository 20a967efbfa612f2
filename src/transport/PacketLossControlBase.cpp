#include "transport/PacketLossControlBase.h"

#include "core/Logging.h"
#include "transport/IFlowControlAccess.h"

namespace rdasiolib {

PacketLossControlBase::PacketLossControlBase(rdhelper::CStrand* ownerStrand, rdhelper::LogRepeatLimiter::PeerName peer)
    : m_OwnerStrand(ownerStrand),
      m_LogLimiter(std::make_shared<rdhelper::LogRepeatLimiter>(
          peer ? std::move(peer) : rdhelper::LogRepeatLimiter::PeerName([] { return std::wstring(L"PacketLossControl"); })))
{
}

PacketLossControlBase::~PacketLossControlBase() = default;

void PacketLossControlBase::Stop()
{
    m_FlowControl.reset();
}

void PacketLossControlBase::HandleUdpAck2(const rdhelper::CCommand&)
{
    RD_LOG_LIMITED(*m_LogLimiter, L"HandleUdpAck2", rdhelper::LogLevel::Critical,
                   L"PacketLossControlBase::HandleUdpAck2(): CMD_UDP_ACK2 not handled");
}

void PacketLossControlBase::SetFlowControlAccess(const std::shared_ptr<IFlowControlAccess>& flowControl)
{
    m_FlowControl = flowControl;
}

} // namespace rdasiolib
