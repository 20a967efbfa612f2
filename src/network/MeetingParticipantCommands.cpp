// The participant half of the meeting commands: joining, leaving and being removed, role changes,
// the end-session and pseudo-router removal commands, and the relay of every other command.
#include "network/MeetingControl.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "network/DataStreamRouter.h"
#include "network/IRemoteSender.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"

#include <mutex>

namespace rdasiolib {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
namespace LogLevel = rdhelper::LogLevel;

static_assert(CMeetingControl::kMaxParticipants * CMeetingControl::kMaxJoinCommandBytes <
                  CParticipantRouter::kMaxDirectBytes,
              "a newcomer's introductions must fit its bound of commands sent straight");

namespace participantcmd {

// Removals: end the meeting with it (1 byte).
constexpr uint8_t kParamEndMeeting = 100;
// Role changes: the new role word (4 bytes).
constexpr uint8_t kParamRoles = 100;
// A relayed command's target with every bit set: everybody but its source.
constexpr uint64_t kEveryParticipant = ~uint64_t(0);

} // namespace participantcmd

void CMeetingControl::Received_MeetingAddParticipant(BCommand& command, const SenderPtr& sender)
{
    AddParticipant(command, sender);
}

CMeetingControl::RouterPtr CMeetingControl::CreateParticipantRouter(const BCommand& command, const SenderPtr& sender)
{
    RouterPtr router = m_RouterFactory ? m_RouterFactory->CreateRouter(command) : nullptr;
    if (router)
        router->SetRemoteSession(sender);
    return router;
}

void CMeetingControl::AddParticipant(const BCommand& command, const SenderPtr& sender)
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    BCommand answer = command;
    const ParticipantIdentifier id = IdParam(answer, rdhelper::CParticipant::ParamId);
    // Refusals come before anything changes: a refused join touches no record and no timer.
    if (m_Participants.count(id) != 0) {
        RD_LOG_LIMITED(GetLogLimiter(), L"join: exists", LogLevel::Warning,
                       LogName() + L"::Received_MeetingAddParticipant(): participant already exists: " + IdText(id));
        SendDirectAnswer(answer, sender, ResultParticipantExists);
        return;
    }
    if (id == ParticipantIdentifier()) {
        RD_LOG_LIMITED(GetLogLimiter(), L"join: zero", LogLevel::Error,
                       LogName() + L"::Received_MeetingAddParticipant(): refused a join without a participant ID");
        SendDirectAnswer(answer, sender, ResultUnknownParticipant);
        return;
    }
    if (m_Participants.size() >= kMaxParticipants) {
        RD_LOG_LIMITED(GetLogLimiter(), L"join: full", LogLevel::Error,
                       LogName() + L"::Received_MeetingAddParticipant(): refused " + IdText(id) +
                           L", the meeting has " + std::to_wstring(m_Participants.size()) + L" participants");
        SendDirectAnswer(answer, sender, ResultTooManyParticipants);
        return;
    }
    if (const uint32_t size = answer.GetWritableSize(); size > kMaxJoinCommandBytes) {
        RD_LOG_LIMITED(GetLogLimiter(), L"join: too large", LogLevel::Error,
                       LogName() + L"::Received_MeetingAddParticipant(): refused " + IdText(id) + L", its command has " +
                           std::to_wstring(size) + L" bytes");
        // Answered with the ID alone: the command is not echoed.
        BCommand refusal(MeetingAddParticipant, BCommand::ClassMeeting);
        refusal.SetParamBuffer(rdhelper::CParticipant::ParamId, id.ToBuffer());
        SendDirectAnswer(std::move(refusal), sender, ResultParticipantTooLarge);
        return;
    }
    const RouterPtr router = CreateParticipantRouter(answer, sender);
    // The table is keyed by the router's own ID.
    if (!router || router->GetId() != id) {
        RD_LOG(LogLevel::Error, LogName() + L"::Received_MeetingAddParticipant(): no router for " + IdText(id));
        return;
    }

    RecordParticipantJoined(router);
    m_Participants.emplace(id, router);
    if (router->IsOrganizer())
        CancelEndMeetingTimer();
    UpdatePeakStatistics();

    // The newcomer learns the others first, then its own join with everybody else, then the streams.
    for (const auto& [otherId, other] : m_Participants) {
        if (other == router)
            continue;
        BCommand participant(MeetingAddParticipant, BCommand::ClassMeeting);
        other->AddToCommand(participant);
        SendAnswer(std::move(participant), router, ResultSuccess);
    }
    RD_LOG(LogLevel::Verbose,
           LogName() + L"::AddParticipant(): Participant" + IdText(id) + L" " +
               rdhelper::ParticipantRoleName(answer.GetParamU32(participantcmd::kParamRoles).value, true));
    SendResultToOthers(answer, ResultSuccess, ParticipantIdentifier());
    for (const auto& [streamId, stream] : m_Streams) {
        if (stream->m_Properties.isPrivate)
            continue;
        SendAnswer(MakeRegisterStreamCommand(stream->m_Properties), router, ResultSuccess);
        if (stream->m_Properties.flag102)
            AddSubscriber(stream, router, ParticipantIdentifier());
    }
    if (m_PseudoRouted && m_Participants.size() == 2)
        ResetCachedStreams();
}

void CMeetingControl::Received_MeetingRemoveParticipant(BCommand& command)
{
    const ParticipantIdentifier actingId = IdParam(command, kParamSource);
    const ParticipantIdentifier removedId =
        command.HasParam(kParamOther) ? IdParam(command, kParamOther) : actingId;
    // Naming itself in 101 is still leaving: the others are not told that somebody removed it.
    const uint32_t reason = removedId != actingId ? ReasonRemovedByOther : ReasonRemovedItself;
    bool endMeeting = command.GetParamBool(participantcmd::kParamEndMeeting).value;

    const RouterPtr removed = FindParticipant(removedId);
    if (!removed)
        return;
    // Removing oneself is always allowed; removing others and ending the meeting take an organizer.
    const RouterPtr acting = FindParticipant(actingId);
    const bool organizer = acting && acting->IsOrganizer();
    if (removedId != actingId && !organizer) {
        RD_LOG_LIMITED(GetLogLimiter(), L"remove: not an organizer", LogLevel::Error,
                       LogName() + L"::Received_MeetingRemoveParticipant(): refused, participant " + IdText(actingId) +
                           L" may not remove " + IdText(removedId));
        return;
    }
    if (endMeeting && !organizer) {
        RD_LOG_LIMITED(GetLogLimiter(), L"remove: end refused", LogLevel::Error,
                       LogName() + L"::Received_MeetingRemoveParticipant(): participant " + IdText(actingId) +
                           L" may not end the meeting; removed only");
        endMeeting = false;
    }
    RemoveParticipant(removed, true, reason, endMeeting);
}

void CMeetingControl::RemoveParticipant(const RouterPtr& participant, bool disconnect, uint32_t reason, bool endMeeting)
{
    if (!participant) {
        RD_LOG(LogLevel::Error, LogName() + L"::RemoveParticipant(): !participant");
        return;
    }
    const ParticipantIdentifier id = participant->GetId();
    {
        std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
        const auto found = m_Participants.find(id);
        if (found == m_Participants.end() || found->second != participant) {
            // Already removed (the end of the meeting removes everybody): nobody is told twice.
            RD_LOG(LogLevel::Warning,
                   LogName() + L"::RemoveParticipant(): Participant " + IdText(id) + L" not in the meeting");
            return;
        }
        // Its subscriptions and streams go before its removal notice.
        for (const StreamPtr& stream : participant->GetSubscribedStreams())
            RemoveSubscriber(stream, id, ParticipantIdentifier());
        for (const StreamPtr& stream : participant->GetOwnStreams()) {
            BCommand close(MeetingCloseStream, BCommand::ClassMeeting);
            close.SetParamBuffer(kParamSource, id.ToBuffer());
            close.SetParamU32(kParamStreamId, stream->GetStreamId());
            CloseStream(stream->GetStreamId(), id, std::move(close));
        }
        BCommand notice(MeetingRemoveParticipant, BCommand::ClassMeeting);
        notice.SetParamBuffer(kParamSource, id.ToBuffer());
        notice.SetParamU32(kParamReason, reason);
        SendResultToOthers(std::move(notice), ResultSuccess, ParticipantIdentifier());
        m_Participants.erase(found);
        RecordParticipantLeft(participant, disconnect);
        RD_LOG(LogLevel::Verbose, LogName() + L"::RemoveParticipant(): Participant " + IdText(id) + L", " +
                                      rdhelper::ParticipantRoleName(participant->GetRoles(), true) +
                                      L", 1 erased, size " + std::to_wstring(m_Participants.size()) + L", EndMeeting " +
                                      std::to_wstring(endMeeting));
    }
    // A removal by the meeting's own end does not end it again.
    const bool meetingEnding = reason == ReasonMeetingEndedNow || reason == ReasonMeetingEndedByTimer;
    if (endMeeting)
        EndMeeting(true);
    else if (!meetingEnding && IsLastOrganizer(participant)) {
        if (disconnect)
            EndMeeting(true);
        else
            StartEndMeetingTimer();
    }
    if (GetParticipantCount() == 0)
        CancelEndMeetingTimer();
    if (disconnect)
        if (const auto session = participant->GetRemoteSession())
            session->Disconnect(reason);
}

void CMeetingControl::Received_MeetingChangeRole(BCommand& command)
{
    const ParticipantIdentifier actingId = IdParam(command, kParamSource);
    const ParticipantIdentifier changedId = IdParam(command, kParamOther);
    const auto roles = command.GetParamU32(participantcmd::kParamRoles);
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    const RouterPtr changed = FindParticipant(changedId);
    if (!changed) {
        RD_LOG_LIMITED(GetLogLimiter(), L"role: unknown", LogLevel::Error,
                       LogName() + L"::Received_MeetingChangeRole(): Participant not found: " + IdText(changedId));
        return;
    }
    // Only an organizer changes roles, so nobody makes itself one.
    const RouterPtr acting = FindParticipant(actingId);
    if (!acting || !acting->IsOrganizer()) {
        RD_LOG_LIMITED(GetLogLimiter(), L"role: not an organizer", LogLevel::Error,
                       LogName() + L"::Received_MeetingChangeRole(): refused, participant " + IdText(actingId) +
                           L" may not change the roles of " + IdText(changedId));
        return;
    }
    // A role word that does not read whole changes nothing (rather than taking every role away).
    if (roles.length != sizeof(uint32_t)) {
        RD_LOG_LIMITED(GetLogLimiter(), L"role: no role word", LogLevel::Error,
                       LogName() + L"::Received_MeetingChangeRole(): no role word for " + IdText(changedId));
        return;
    }
    const bool wasOrganizer = changed->IsOrganizer();
    changed->SetRoles(roles.value);
    RecordParticipantRoles(changed);
    if (!wasOrganizer && changed->IsOrganizer()) {
        CancelEndMeetingTimer();
        OnBecameOrganizer(changed);
    }
}

void CMeetingControl::Received_MeetingEndSession(BCommand&, const SenderPtr& sender)
{
    RD_LOG_LIMITED(GetLogLimiter(), L"end session", LogLevel::Error,
                   LogName() + L"::Received_MeetingEndSession(): RemoteSessionID " +
                       SessionIdText(sender));
}

void CMeetingControl::Received_MeetingPRRemovePartner(BCommand&, const SenderPtr& sender)
{
    const RouterPtr participant = FindParticipantBySender(sender);
    if (!participant)
        return;
    RD_LOG(LogLevel::Verbose,
           LogName() + L"::Received_MeetingPRRemovePartner(): removing " + IdText(participant->GetId()));
    RemoveParticipant(participant, false, ReasonConnectionLost, false);
}

void CMeetingControl::Received_UnknownMeetingCommand(BCommand& command)
{
    const ParticipantIdentifier sourceId = IdParam(command, kParamSource);
    const ParticipantIdentifier targetId = IdParam(command, kParamTarget);
    if (targetId == ParticipantIdentifier()) {
        RD_LOG_LIMITED(GetLogLimiter(), L"relay: no target", LogLevel::Error,
                       L"CMeetingControl" + std::to_wstring(GetInstanceNumber()) +
                           L"::Received_UnknownMeetingCommand(): target invalid, source" + IdText(sourceId) +
                           L", CommandType " + std::to_wstring(command.GetType()));
        return;
    }
    // Only the network side replays commands; a participant's replay flag would send its relay
    // without our mark.
    if (command.HasParam(kParamReplay))
        command.SetParamBool(kParamReplay, false);
    if (targetId.ToUInt64() == participantcmd::kEveryParticipant) {
        SendResultToOthers(command, ResultSuccess, sourceId);
        return;
    }
    if (const RouterPtr target = FindParticipant(targetId)) {
        target->SendCCommand(ToMeetingControlCCommand(command));
        return;
    }
    RD_LOG_LIMITED(GetLogLimiter(), L"relay: unknown target", LogLevel::Verbose,
                   LogName() + L"::Received_UnknownMeetingCommand(): target " + IdText(targetId) +
                       L" does not exists, source " + IdText(sourceId) + L", CommandType " +
                       std::to_wstring(command.GetType()));
}

} // namespace rdasiolib
