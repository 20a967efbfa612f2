#include "network/SessionMembers.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "network/CCommandSender.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"
#include "session/DataStream.h"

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

int CPersistentParticipantManager::AddParticipant(const rdhelper::BCommand& command)
{
    Log.Record("AddParticipant");
    if (command.GetType() != rdhelper::CParticipant::CommandType)
        return kNotDone;
    const rdhelper::CParticipant participant(command);
    if (!participant.HasValidId())
        return kNotDone;
    std::lock_guard lock(m_Lock);
    m_Participants.insert_or_assign(participant.GetId(), participant);
    return kDone;
}

int CPersistentParticipantManager::RemoveParticipant(const rdhelper::ParticipantIdentifier& participant)
{
    Log.Record("RemoveParticipant");
    std::lock_guard lock(m_Lock);
    return m_Participants.erase(participant) ? kDone : kNotDone;
}

std::optional<rdhelper::CParticipant>
CPersistentParticipantManager::FindParticipant(const rdhelper::ParticipantIdentifier& participant) const
{
    std::lock_guard lock(m_Lock);
    const auto found = m_Participants.find(participant);
    return found == m_Participants.end() ? std::nullopt : std::optional<rdhelper::CParticipant>(found->second);
}

std::vector<rdhelper::ParticipantIdentifier> CPersistentParticipantManager::GetParticipantsWithRole(uint32_t role) const
{
    std::vector<rdhelper::ParticipantIdentifier> holders;
    std::lock_guard lock(m_Lock);
    for (const auto& [id, participant] : m_Participants)
        if (participant.HasAnyRole(role))
            holders.push_back(id);
    return holders;
}

int CPersistentParticipantManager::AddRegStream(const rdhelper::DataStream& stream)
{
    Log.Record("AddRegStream");
    if (stream.Source == rdhelper::ParticipantIdentifier()) {
        RD_LOG(rdhelper::LogLevel::Warning, L"CParticipantManagerBase::AddRegStream() Stream source is invalid.");
        return kNotDone;
    }
    std::lock_guard lock(m_Lock);
    return m_RegisteredStreams.insert(stream.StreamID).second ? kDone : kNotDone;
}

int CPersistentParticipantManager::RemoveRegStream(uint32_t streamId)
{
    Log.Record("RemoveRegStream");
    std::lock_guard lock(m_Lock);
    return m_RegisteredStreams.erase(streamId) ? kDone : kNotDone;
}

bool CPersistentParticipantManager::IsStreamRegistered(uint32_t streamId) const
{
    std::lock_guard lock(m_Lock);
    return m_RegisteredStreams.count(streamId) != 0;
}

void CPersistentParticipantManager::CheckAndSubscribeNewStream(const rdhelper::DataStream&)
{
    Log.Record("CheckAndSubscribeNewStream");
}

int CPersistentParticipantManager::ModifySubscriber(const rdhelper::BCommand& command)
{
    Log.Record("ModifySubscriber");
    return IsStreamRegistered(command.GetParamU32(3).value) ? kDone : kNotDone;
}

void CPersistentParticipantManager::SetJoinState(uint8_t state)
{
    Log.Record("SetJoinState");
    std::lock_guard lock(m_Lock);
    m_JoinState = state;
}

uint8_t CPersistentParticipantManager::GetJoinState() const
{
    std::lock_guard lock(m_Lock);
    return m_JoinState;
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
