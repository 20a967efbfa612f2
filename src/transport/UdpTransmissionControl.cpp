#include "transport/UdpTransmissionControl.h"

#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "transport/PacketFlowControl.h"
#include "transport/PacketFlowControlLegacy.h"
#include "transport/PacketLossControl.h"
#include "transport/PacketLossControlLegacy.h"
#include "transport/UdpSendCache.h"

#include <boost/format.hpp>

#include <utility>

namespace rdasiolib {

UdpTransmissionControl::UdpTransmissionControl(std::shared_ptr<PacketLossControlBase> loss,
                                               std::shared_ptr<PacketFlowControlBase> flow)
    : m_LossControl(std::move(loss)), m_FlowControl(std::move(flow))
{
}

UdpTransmissionControl UdpTransmissionControl::CreateLegacy(rdhelper::CStrand* strand)
{
    return UdpTransmissionControl(std::make_shared<PacketLossControlLegacy>(strand),
                                  std::make_shared<PacketFlowControlLegacy>(strand));
}

UdpTransmissionControl UdpTransmissionControl::CreatePlc(IUdpControlConnection& connection, rdhelper::CStrand* strand,
                                                         UdpControlTimerFactory timers)
{
    return UdpTransmissionControl(std::make_shared<PacketLossControl>(connection, strand, std::move(timers)),
                                  std::make_shared<PacketFlowControl>(connection, strand));
}

void UdpTransmissionControl::Start()
{
    m_LossControl->Start();
    m_FlowControl->Start();
    m_FlowControl->SetLossControlAccess(m_LossControl->GetAccess());
    m_LossControl->SetFlowControlAccess(m_FlowControl->GetAccess());
}

void UdpTransmissionControl::Shutdown()
{
    m_LossControl->Stop();
    m_FlowControl->Shutdown();
}

UnacknowledgedBufferCollector UdpTransmissionControl::TakeUnacknowledged()
{
    return UnacknowledgedBufferCollector(m_FlowControl->TakeSendCache(), m_LossControl->GetAckNumber());
}

void UdpTransmissionControl::ProcessUdpControlCommands(const rdhelper::CCommand& command)
{
    switch (command.GetType()) {
    case rdhelper::CMD_UDP_RESENDPACKETS:
        m_FlowControl->HandleResendPackets(command);
        break;
    case rdhelper::CMD_UDP_ACKPACKETS:
        m_LossControl->HandleUdpAckPackets(command);
        break;
    case kUdpAck2:
        m_LossControl->HandleUdpAck2(command);
        break;
    default:
        // A partner can send any type, as often as it likes.
        RD_LOG_LIMITED(*m_LossControl->GetLogLimiter(), L"ProcessUdpControlCommands unexpected",
                       rdhelper::LogLevel::Warning,
                       boost::wformat(L"UdpTransmissionControl::ProcessUdpControlCommands: received unexpected ccmd of "
                                      L"type %1%") %
                           command.GetType());
        break;
    }
}

} // namespace rdasiolib
