#include "network/StreamManagerAsio.h"

#include "core/CCommand.h"
#include "network/CarrierControl.h"
#include "network/RDSessionInformation.h"
#include "network/SessionMembers.h"

namespace rdnetwork {

StreamManagerAsio::StreamManagerAsio(RDSessionInformation& session) : CStreamManager(session) {}

StreamManagerAsio::~StreamManagerAsio() = default;

uint32_t StreamManagerAsio::GetOutgoingPacket(uint32_t, uint32_t, GetOutgoingPacketResult&) { return 0; }

// A record that is going away takes no more work: nothing is kept or started for it.
void StreamManagerAsio::PostIncomingStreamCommand(const rdhelper::CCommand& packet, bool)
{
    if (m_Session.WeakThis.expired())
        return;
    std::lock_guard lock(m_PostedLock);
    if (m_Posted.size() == kMaxPostedPackets)
        m_Posted.pop_front();
    m_Posted.push_back(packet);
}

std::vector<rdhelper::CCommand> StreamManagerAsio::TakePostedPackets()
{
    std::lock_guard lock(m_PostedLock);
    std::vector<rdhelper::CCommand> packets(m_Posted.begin(), m_Posted.end());
    m_Posted.clear();
    return packets;
}

void StreamManagerAsio::SendCommand(rdhelper::CCommand& command)
{
    if (m_Session.PseudoRoutableCmdHandlerMember)
        m_Session.PseudoRoutableCmdHandlerMember->SendCommand(command, {});
}

void StreamManagerAsio::SendData()
{
    if (m_Session.WeakThis.expired())
        return;
    ++m_SendRequests;
}

bool StreamManagerAsio::UsesFirstCarrier()
{
    return m_Session.CarrierControlMember && m_Session.CarrierControlMember->GetActiveCarrierType() == kRouterCarrierType;
}

void CStreamManager::HandleSendAcknowledges(const std::vector<SendAcknowledgeTask>&, const boost::system::error_code&)
{
}

uint8_t CStreamManager::SetCommandFlags(rdhelper::CCommand& command, uint8_t value)
{
    command.SetMarks(value);
    return value;
}

} // namespace rdnetwork
