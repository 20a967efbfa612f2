#include "network/CCommandReceiver.h"

#include "network/RDSessionInformation.h"

namespace rdnetwork {

bool CCommandReceiver::ReceiveCCommand(const rdhelper::CCommand& command)
{
    NotifySignal(command);
    if (FilterSignal(command))
        return true;
    UnhandledSignal(command);
    return false;
}

void CCommandReceiver::ReceivedCmdSessionMode(const rdhelper::CCommand&) {}
void CCommandReceiver::ReceivedCmdMeetingAuthentication(const rdhelper::CCommand&) {}
void CCommandReceiver::CmdPartnerReconnect(const rdhelper::CCommand&) {}

struct LegacyDataCmdReceiver::State {};

LegacyDataCmdReceiver::LegacyDataCmdReceiver(RDSessionInformation& session)
    : CCommandReceiver(session), m_State(std::make_unique<State>())
{
}

LegacyDataCmdReceiver::~LegacyDataCmdReceiver() = default;

bool LegacyDataCmdReceiver::ReceiveCCommand(const rdhelper::CCommand& command)
{
    return HandleCCommand(command);
}

bool LegacyDataCmdReceiver::HandleCCommand(const rdhelper::CCommand&)
{
    return false;
}

void LegacyDataCmdReceiver::AcceptNextPacketOutOfWindow() {}
void LegacyDataCmdReceiver::AddDirectedData(const uint8_t*, uint32_t, bool, uint32_t) {}
void LegacyDataCmdReceiver::Initialize() {}
void LegacyDataCmdReceiver::Shutdown() {}

} // namespace rdnetwork
