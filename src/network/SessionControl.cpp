#include "network/SessionControl.h"

#include "network/AcceptRequestConnect.h"
#include "network/RDSessionInformation.h"
#include "transport/RemoteSession.h"

namespace rdnetwork {

void SessionControl::StartIncomingSession(AccountAccessData&, rdhelper::ByteArrayTuple&, std::optional<uint32_t>&) {}

void SessionControl::EndSession(uint32_t reason)
{
    m_EndedLocally = true;
    if (const auto transport = m_Session.RemoteSession.lock(); transport && !transport->IsEnded())
        transport->Disconnect(reason);
}

void SessionControl::ReportSessionEnd() {}
void SessionControl::MoveToOSSession(int32_t) {}
void SessionControl::RemoveProcesses(uint32_t) {}
void SessionControl::JoinMeeting(bool) {}
void SessionControl::PartnerReconnect(const rdhelper::ParticipantIdentifier&, uint32_t) {}
void SessionControl::ClearPresetPasswordIfUnused() {}
void SessionControl::DetermineOSSession() {}

} // namespace rdnetwork
