#include "network/SessionMembers.h"

#include "network/CCommandSender.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"

namespace rdnetwork {

void MemberCallLog::Record(const char* operation)
{
    std::lock_guard lock(m_Lock);
    if (m_Calls.size() == kMaxCalls)
        m_Calls.pop_front();
    m_Calls.emplace_back(operation);
}

std::vector<std::string> MemberCallLog::Calls() const
{
    std::lock_guard lock(m_Lock);
    return {m_Calls.begin(), m_Calls.end()};
}

void RecordingClassHandler::HandleBCommandInternal(rdhelper::BCommand&)
{
    Log.Record("HandleBCommandInternal");
}

bool LocalConnectionGuard::TryIncomingRemoteControl(int32_t)
{
    Log.Record("TryIncomingRemoteControl");
    return true;
}

rdhelper::MeetingIdentifier LocalConnectionGuard::GetVideoCallIdentifier() const
{
    return rdhelper::MeetingIdentifier(std::wstring(rdhelper::MeetingIdentifier::NewMeetingText));
}

void LocalConnectionGuard::Release()
{
    Log.Record("Release");
}

void LocalConnectionGuard::JoinedToVideoCall()
{
    Log.Record("JoinedToVideoCall");
}

void LocalConnectionGuard::MoveToOSSession(int32_t osSession)
{
    Log.Record("MoveToOSSession");
    if (m_Session.SessionControlMember)
        m_Session.SessionControlMember->MoveToOSSession(osSession);
}

void MeetingAuthentication::ReceivedCmdDataDirected(const rdhelper::CCommand&)
{
    Log.Record("ReceivedCmdDataDirected");
}

void MeetingAuthentication::Received_RequestAuthentication(const rdhelper::BCommand&)
{
    Log.Record("Received_RequestAuthentication");
}

void MeetingAuthentication::Received_AuthenticationResult(const rdhelper::BCommand&)
{
    Log.Record("Received_AuthenticationResult");
}

void MeetingInfo::ReceivedMeetingInfoUpdate(const rdhelper::BCommand&)
{
    Log.Record("ReceivedMeetingInfoUpdate");
}

void MeetingInfo::Received_ConferenceInfo(const rdhelper::BCommand&)
{
    Log.Record("Received_ConferenceInfo");
}

void MeetingRouterAuthentication::Received_RouterAuthentication(const rdhelper::BCommand&)
{
    Log.Record("Received_RouterAuthentication");
}

void CPersistentParticipantManager::SetMyParticipantIdentifier(const rdhelper::ParticipantIdentifier& identifier)
{
    Log.Record("SetMyParticipantIdentifier");
    std::lock_guard lock(m_Lock);
    m_Own = identifier;
}

rdhelper::ParticipantIdentifier CPersistentParticipantManager::GetMyParticipantIdentifier() const
{
    std::lock_guard lock(m_Lock);
    return m_Own;
}

bool CPersistentParticipantManager::CheckSessionOptions() const
{
    std::lock_guard lock(m_Lock);
    return (m_SessionOptions & 3u) == 3u && (m_SessionOptions & 16u) == 0;
}

void CPersistentParticipantManager::RemoveSubscriberProcess(uint32_t)
{
    Log.Record("RemoveSubscriberProcess");
}

void CPersistentParticipantManager::AddPartnerParticipant(const rdhelper::CParticipant& partner)
{
    Log.Record("AddPartnerParticipant");
    std::lock_guard lock(m_Lock);
    m_Partner = partner;
}

std::optional<rdhelper::CParticipant> CPersistentParticipantManager::GetPartnerParticipant() const
{
    std::lock_guard lock(m_Lock);
    return m_Partner;
}

std::size_t CPersistentParticipantManager::GetParticipantCount() const
{
    std::lock_guard lock(m_Lock);
    return m_Partner ? 1 : 0;
}

void CPersistentParticipantManager::ReceivedPendingParticipant(const rdhelper::BCommand&)
{
    Log.Record("ReceivedPendingParticipant");
}

void PseudoRoutableCmdHandler::ReceiveCCommand(const rdhelper::CCommand&)
{
    Log.Record("ReceiveCCommand");
}

void PseudoRoutableCmdHandler::SendCommand(const rdhelper::CCommand& command, Completion completion)
{
    Log.Record("SendCommand");
    if (m_Session.CCommandSenderMember)
        m_Session.CCommandSenderMember->Send(command, std::move(completion), {}, CCommandSender::kSelectorActive);
}

void SessionStatistics::SendSnapshot(const std::shared_ptr<RDSessionInformation>&)
{
    Log.Record("SendSnapshot");
}

void StreamManagerAsio::ReceivedCmdCongestionControl(const rdhelper::CCommand&)
{
    Log.Record("ReceivedCmdCongestionControl");
}

void StreamManagerAsio::JoinMeeting(const rdhelper::CParticipant&, const MeetingAccessControl*, const uint8_t*, uint32_t,
                                    bool)
{
    Log.Record("JoinMeeting");
}

void StreamManagerAsio::UnregisterStreamsOfProcesses(uint32_t)
{
    Log.Record("UnregisterStreamsOfProcesses");
}

void StreamManagerAsio::OutgoingRDCommand(rdhelper::BCommand&)
{
    Log.Record("OutgoingRDCommand");
}

void StreamManagerAsio::SetStreamLimits(const std::wstring& limits)
{
    Log.Record("SetStreamLimits");
    std::lock_guard lock(m_Lock);
    m_StreamLimits = limits;
}

std::wstring StreamManagerAsio::GetStreamLimits() const
{
    std::lock_guard lock(m_Lock);
    return m_StreamLimits;
}

void RDConsoleHandler::SetLogSessionInConsole(bool log)
{
    Log.Record("SetLogSessionInConsole");
    std::lock_guard lock(m_Lock);
    m_LogSessionInConsole = log;
}

bool RDConsoleHandler::IsLogSessionInConsole() const
{
    std::lock_guard lock(m_Lock);
    return m_LogSessionInConsole;
}

void RDConsoleHandler::Received_RDConsoleLogSessionResponse(const rdhelper::BCommand&)
{
    Log.Record("Received_RDConsoleLogSessionResponse");
}

std::wstring RDConsoleHandler::GetClientGUID() const
{
    std::lock_guard lock(m_Lock);
    return m_ClientGUID;
}

} // namespace rdnetwork
