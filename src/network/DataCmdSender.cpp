#include "network/DataCmdSender.h"

#include "network/RDSessionInformation.h"
#include "network/SessionMembers.h"

namespace rdnetwork {

uint32_t DataCmdSender::GetMaxPacketSize() const
{
    return 32768;
}

struct LegacyDataCmdSender::State {};

LegacyDataCmdSender::LegacyDataCmdSender(RDSessionInformation& session)
    : DataCmdSender(session), m_State(std::make_unique<State>())
{
}

LegacyDataCmdSender::~LegacyDataCmdSender() = default;

void LegacyDataCmdSender::SendBCommand(rdhelper::BCommand&) {}
void LegacyDataCmdSender::SendAllData() {}
void LegacyDataCmdSender::RemoveAcknowledged(int32_t) {}
void LegacyDataCmdSender::ResendPackets(int32_t, int32_t) {}
void LegacyDataCmdSender::RequestResend(int32_t, int32_t) {}
void LegacyDataCmdSender::SendAckPacket() {}
void LegacyDataCmdSender::Shutdown() {}

void StreamedDataCmdSender::SendBCommand(rdhelper::BCommand& command)
{
    if (m_Session.StreamManagerMember)
        m_Session.StreamManagerMember->OutgoingRDCommand(command);
}

} // namespace rdnetwork
