// The stream half of the meeting commands: registering and closing streams, subscribing and
// unsubscribing participants, and restarting cached streams.
#include "network/MeetingControl.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CException.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "network/DataStreamRouter.h"
#include "network/ParticipantRouter.h"
#include "network/Subscriber.h"
#include "session/DataStream.h"
#include "transport/IStreamReader.h"

#include <limits>
#include <mutex>

namespace rdasiolib {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
namespace LogLevel = rdhelper::LogLevel;

namespace streamcmd {

// Registration parameters beyond the common ones.
constexpr uint8_t kParamStreamType = 100;
constexpr uint8_t kParamPriority = 101;
constexpr uint8_t kParamAutoSubscribe = 102;
constexpr uint8_t kParamFlag103 = 103;
constexpr uint8_t kParamPrivate = 104;
constexpr uint8_t kParamValue105 = 105;
constexpr uint8_t kParamCached = 106;
constexpr uint8_t kParamValue107 = 107;
// Subscriptions: set to subscribe, clear or absent to unsubscribe.
constexpr uint8_t kParamSubscribe = 100;

// The command without parameter `id`, sharing the other parameters' bytes.
BCommand WithoutParam(const BCommand& command, uint8_t id)
{
    BCommand copy(command.GetType());
    for (uint32_t k = 0; k <= 0xFF; ++k)
        if (k != id && command.HasParam(uint8_t(k)))
            copy.SetParamBuffer(uint8_t(k), command.GetParam(uint8_t(k)));
    return copy;
}

// Every property from its parameter; an absent or wrongly sized one reads as 0, so a registration
// without a priority has priority 0.
void FillProperties(rdhelper::DataStream& properties, const BCommand& command, const ParticipantIdentifier& owner,
                    uint32_t streamId)
{
    properties.source = owner;
    properties.streamId = streamId;
    properties.type = command.GetParamU32(kParamStreamType).value;
    properties.priority = command.GetParamU8(kParamPriority).value;
    properties.flag102 = command.GetParamBool(kParamAutoSubscribe).value;
    properties.flag103 = command.GetParamBool(kParamFlag103).value;
    properties.isPrivate = command.GetParamBool(kParamPrivate).value;
    properties.value105 = command.GetParamU32(kParamValue105).value;
    properties.isCached = command.GetParamBool(kParamCached).value;
    properties.requiredFeatures = command.GetParamUInt64(kParamValue107).value;
}

bool IsValidPrivateTarget(const ParticipantIdentifier& target, const ParticipantIdentifier& owner)
{
    return target != owner && target.GetLow() != 0 && target.GetHigh() != 0;
}

// A subscription's notice: on success to the owner, the subscriber and a third participant that
// asked for it; otherwise only to the participant that asked.
void SendSubscriptionNotice(CMeetingControl& control, DataStreamRouter& stream,
                            const std::shared_ptr<CParticipantRouter>& subscriber,
                            const ParticipantIdentifier& subscriberId, const ParticipantIdentifier& sourceId,
                            bool subscribed, uint32_t result)
{
    BCommand notice =
        CMeetingControl::MakeSubscriptionCommand(stream.GetStreamId(), subscriberId, sourceId, subscribed);
    notice.SetParamU32(CMeetingControl::kParamResult, result);
    const rdhelper::CCommand sent = CMeetingControl::ToMeetingControlCCommand(std::move(notice));
    const std::shared_ptr<CParticipantRouter> source =
        sourceId == ParticipantIdentifier() ? nullptr : control.FindParticipant(sourceId);
    if (result != CMeetingControl::ResultSuccess) {
        if (source)
            source->SendCCommand(sent);
        return;
    }
    stream.SendToOwner(sent);
    if (subscriber)
        subscriber->SendCCommand(sent);
    if (source && sourceId != subscriberId && sourceId != stream.m_Properties.source)
        source->SendCCommand(sent);
}

} // namespace streamcmd

BCommand CMeetingControl::MakeSubscriptionCommand(uint32_t streamId, const ParticipantIdentifier& subscriber,
                                                  const ParticipantIdentifier& source, bool subscribed)
{
    BCommand command(MeetingSubscribeStream, BCommand::ClassMeeting);
    command.SetParamU32(kParamStreamId, streamId);
    command.SetParamU32(kParamResult, ResultSuccess);
    if (source != ParticipantIdentifier() && source != subscriber) {
        command.SetParamBuffer(kParamTarget, subscriber.ToBuffer());
        command.SetParamBuffer(kParamSource, source.ToBuffer());
    } else {
        command.SetParamBuffer(kParamSource, subscriber.ToBuffer());
    }
    command.SetParamU8(streamcmd::kParamSubscribe, subscribed ? 1 : 0);
    return command;
}

void CMeetingControl::Received_MeetingRegisterStream(BCommand& command, const SenderPtr& sender)
{
    const ParticipantIdentifier ownerId = IdParam(command, kParamSource);
    // The request becomes its own answer.
    const uint32_t request = command.GetParamU32(kParamRequest).value;
    command = streamcmd::WithoutParam(command, kParamRequest);
    command.SetParamU32(kParamAnsweredRequest, request);

    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    const RouterPtr owner = FindParticipant(ownerId);
    if (!owner) {
        RD_LOG_LIMITED(GetLogLimiter(), L"register: unknown owner", LogLevel::Warning,
                       L"CMeetingControl::Received_MeetingRegisterStream(): participant doesn't exists: " +
                           IdText(ownerId));
        SendDirectAnswer(command, sender, ResultUnknownParticipant);
        return;
    }
    // The bounds are tested before an ID is handed out, so a refused registration uses none up.
    if (owner->GetOwnStreamCount() >= kMaxStreamsPerParticipant || m_Streams.size() >= kMaxStreams ||
        m_HighestStreamId == std::numeric_limits<uint32_t>::max()) {
        RD_LOG_LIMITED(GetLogLimiter(), L"register: too many streams", LogLevel::Error,
                       LogName() + L"::Received_MeetingRegisterStream(): refused, participant " + IdText(ownerId) +
                           L" has " + std::to_wstring(owner->GetOwnStreamCount()) + L" streams, the meeting " +
                           std::to_wstring(m_Streams.size()) + L", last ID " + std::to_wstring(m_HighestStreamId));
        SendAnswer(command, owner, ResultTooManyStreams);
        return;
    }

    auto stream = std::make_shared<DataStreamRouter>(weak_from_this(), owner);
    const uint32_t streamId = ++m_HighestStreamId;
    command.SetParamU32(kParamStreamId, streamId);
    rdhelper::DataStream& properties = stream->m_Properties;
    streamcmd::FillProperties(properties, command, ownerId, streamId);

    if (properties.isCached && m_WriterFactory) {
        std::shared_ptr<IStreamWriter> writer;
        try {
            writer = m_WriterFactory->CreateWriter(m_SessionNumber, streamId);
        } catch (const std::exception& e) {
            RD_LOG_LIMITED(GetLogLimiter(), L"register: writer failed", LogLevel::Error,
                           L"CMeetingControl::Received_MeetingRegisterStream(): StreamID " + std::to_wstring(streamId) +
                               L" CAsyncWriteFile::CreateCacheFile() failed: " + rdhelper::Utf82WString(e.what()));
            SendAnswer(command, owner, ResultCacheFailed);
            return;
        }
        if (!writer) {
            RD_LOG_LIMITED(GetLogLimiter(), L"register: no writer", LogLevel::Error,
                           L"CMeetingControl::Received_MeetingRegisterStream(): StreamID " + std::to_wstring(streamId) +
                               L" CAsyncWriteFile::CreateCacheFile() failed: not enoug free disk space");
            SendAnswer(command, owner, ResultNoCacheSpace);
            return;
        }
        stream->SetCacheWriter(std::move(writer));
        stream->SetResetPending(command.GetParamBool(kParamReplay).value);
    }

    RouterPtr target;
    if (properties.isPrivate) {
        const ParticipantIdentifier targetId = IdParam(command, kParamTarget);
        if (streamcmd::IsValidPrivateTarget(targetId, ownerId))
            target = FindParticipant(targetId);
        if (!target) {
            RD_LOG_LIMITED(GetLogLimiter(), L"register: private target", LogLevel::Error,
                           LogName() + L"::Received_MeetingRegisterStream(): private stream target invalid " +
                               IdText(targetId));
            SendAnswer(command, owner, ResultPrivateTargetInvalid);
            return;
        }
    }

    if (!m_Streams.emplace(streamId, stream).second) {
        RD_LOG(LogLevel::Error, LogName() +
                                    L"::Received_MeetingRegisterStream(): Trying to add stream on an existent ID: " +
                                    std::to_wstring(m_HighestStreamId));
        SendAnswer(command, owner, ResultStreamIdTaken);
        return;
    }
    owner->AddStream(stream);
    RD_LOG(LogLevel::Verbose, LogName() + L"::Received_MeetingRegisterStream(): StreamID " + std::to_wstring(streamId) +
                                  L" (" + rdhelper::StreamTypeName(properties.type, true) + L"), Source" +
                                  IdText(ownerId));
    SendAnswer(command, owner, ResultSuccess);

    if (target) {
        SendAnswer(command, target, ResultSuccess);
        if (properties.flag102)
            AddSubscriber(stream, target, ParticipantIdentifier());
        return;
    }
    SendResultToOthers(command, ResultSuccess, ownerId);
    if (properties.flag102)
        for (const RouterPtr& participant : GetParticipants())
            if (participant->GetId() != ownerId)
                AddSubscriber(stream, participant, ParticipantIdentifier());
}

void CMeetingControl::Received_MeetingCloseStream(BCommand& command)
{
    const ParticipantIdentifier closingId = IdParam(command, kParamSource);
    const uint32_t streamId = command.GetParamU32(kParamStreamId).value;
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    const RouterPtr closing = FindParticipant(closingId);
    if (!closing) {
        RD_LOG_LIMITED(GetLogLimiter(), L"close: unknown participant", LogLevel::Error,
                       LogName() + L"::Received_MeetingCloseStream(): participant doesn't exist: " + IdText(closingId));
        return;
    }
    // Only the owner or an organizer closes a stream.
    const StreamPtr stream = GetStream(streamId);
    if (stream && stream->m_Properties.source != closingId && !closing->IsOrganizer()) {
        RD_LOG_LIMITED(GetLogLimiter(), L"close: not the owner", LogLevel::Error,
                       LogName() + L"::Received_MeetingCloseStream(): refused, participant " + IdText(closingId) +
                           L" neither owns stream " + std::to_wstring(streamId) + L" nor is an organizer");
        return;
    }
    CloseStream(streamId, closingId, command);
}

void CMeetingControl::CloseStream(uint32_t streamId, const ParticipantIdentifier& closing, BCommand command)
{
    RD_LOG(LogLevel::Verbose,
           LogName() + L"::CloseStream(): StreamID " + std::to_wstring(streamId) + L", Participant" + IdText(closing));
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    const StreamPtr stream = GetStream(streamId);
    if (!stream) {
        RD_LOG_LIMITED(GetLogLimiter(), L"close: no stream", LogLevel::Warning,
                       LogName() + L"::CloseStream(): StreamID " + std::to_wstring(streamId) + L" not available.");
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> streamLock(stream->GetLock());
        const bool isPrivate = stream->m_Properties.isPrivate;
        RouterPtr privateTarget;
        if (isPrivate) {
            const auto subscribers = stream->GetSubscribers();
            if (!subscribers.empty())
                privateTarget = subscribers.front()->GetParticipantRouter();
        }
        for (const ParticipantIdentifier& subscriber : stream->GetSubscriberIds())
            RemoveSubscriber(stream, subscriber, ParticipantIdentifier());
        if (!isPrivate)
            SendResultToOthers(command, ResultSuccess, ParticipantIdentifier());
        else if (privateTarget)
            SendAnswer(command, privateTarget, ResultSuccess);
    }
    // The owner lists the stream, also when an organizer closed it.
    const RouterPtr owner = FindParticipant(stream->m_Properties.source);
    if (!owner || !owner->RemoveStream(streamId))
        RD_LOG(LogLevel::Error, LogName() + L"::CloseStream(): Source-Participant of StreamID " +
                                    std::to_wstring(streamId) + L" not found");
    if (m_Streams.erase(streamId) == 0)
        RD_LOG(LogLevel::Warning,
               LogName() + L"::CloseStream(): Tried to delete non-existing stream " + std::to_wstring(streamId));
}

void CMeetingControl::Received_MeetingSubscribeStream(BCommand& command)
{
    const ParticipantIdentifier sourceId = IdParam(command, kParamSource);
    const ParticipantIdentifier subscriberId =
        command.GetParam(kParamTarget).length == ParticipantIdentifier::BufferSize
            ? IdParam(command, kParamTarget)
            : sourceId;
    const uint32_t streamId = command.GetParamU32(kParamStreamId).value;
    const bool subscribe = command.GetParamBool(streamcmd::kParamSubscribe).value;

    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    const RouterPtr source = FindParticipant(sourceId);
    if (!source) {
        RD_LOG_LIMITED(GetLogLimiter(), L"subscribe: unknown source", LogLevel::Warning,
                       LogName() + L"::Received_MeetingSubscribeStream(): source participant doesn't exists: " +
                           IdText(sourceId));
        return;
    }
    const RouterPtr subscriber = FindParticipant(subscriberId);
    if (!subscriber) {
        RD_LOG_LIMITED(GetLogLimiter(), L"subscribe: unknown subscriber", LogLevel::Warning,
                       LogName() + L"::Received_MeetingSubscribeStream(): subscriber participant doesn't exists: " +
                           IdText(subscriberId));
        return;
    }
    const StreamPtr stream = GetStream(streamId);
    if (!stream) {
        RD_LOG_LIMITED(GetLogLimiter(), L"subscribe: unknown stream", LogLevel::Warning,
                       LogName() + L"::Received_MeetingSubscribeStream(): invalid streamID=" +
                           std::to_wstring(streamId));
        return;
    }
    if (stream->m_Properties.source == subscriberId) {
        RD_LOG_LIMITED(GetLogLimiter(), L"subscribe: own stream", LogLevel::Warning,
                       LogName() + L"::Received_MeetingSubscribeStream(): Participant" + IdText(subscriberId) +
                           L" tried to subscribed his own stream " + std::to_wstring(streamId));
        return;
    }
    // Only organizers and presenters subscribe others (or take their subscriptions away). In a
    // pseudo-routed session of two, a stream's owner also subscribes its partner to it: the side of
    // a remote-control session that shows its screen offers it, also once the session has turned
    // around. In a meeting the owner has no such right, or anyone could push a stream onto anyone.
    const bool ownerOfTwo =
        m_PseudoRouted && m_Participants.size() == 2 && stream->m_Properties.source == sourceId;
    if (subscriberId != sourceId && !source->IsOrganizer() && !source->IsPresenter() && !ownerOfTwo) {
        RD_LOG_LIMITED(GetLogLimiter(), L"subscribe: others", LogLevel::Error,
                       LogName() + L"::Received_MeetingSubscribeStream(): refused, participant " + IdText(sourceId) +
                           L" may not change the subscriptions of " + IdText(subscriberId));
        return;
    }
    if (subscribe) {
        if (stream->m_Properties.isPrivate) {
            RD_LOG_LIMITED(GetLogLimiter(), L"subscribe: private", LogLevel::Error,
                           LogName() + L"::Received_MeetingSubscribeStream() source " + IdText(sourceId) +
                               L"tried to register private stream " + std::to_wstring(streamId));
            return;
        }
        AddSubscriber(stream, subscriber, sourceId);
        return;
    }
    std::lock_guard<std::recursive_mutex> streamLock(stream->GetLock());
    if (m_PseudoRouted && m_Participants.size() == 2 && stream->m_Properties.isCached) {
        stream->ResetCache();
        BCommand reset(MeetingResetCachedStream, BCommand::ClassMeeting);
        reset.SetParamU32(kParamStreamId, streamId);
        reset.SetParamU32(kParamResult, ResultSuccess);
        stream->SendToOwner(ToMeetingControlCCommand(reset));
    }
    RemoveSubscriber(stream, subscriberId, sourceId);
}

uint32_t CMeetingControl::AddSubscriber(const StreamPtr& stream, const RouterPtr& participant,
                                        const ParticipantIdentifier& source)
{
    if (!stream || !participant)
        return ResultUnknownParticipant;
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    std::lock_guard<std::recursive_mutex> streamLock(stream->GetLock());
    const uint32_t streamId = stream->GetStreamId();
    const ParticipantIdentifier id = participant->GetId();
    RD_LOG(LogLevel::Verbose, LogName() + L"::AddSubscriber(): StreamID " + std::to_wstring(streamId) +
                                  L", Participant" + IdText(id) + L", Source" + IdText(source));

    auto subscriber = std::make_shared<CSubscriber>(participant, stream, m_CommandFactory);
    uint32_t result = ResultSuccess;
    // In both lists or in neither.
    if (!stream->AddSubscriber(subscriber)) {
        result = ResultAlreadySubscribed;
        RD_LOG(LogLevel::Verbose, LogName() + L"::AddSubscriber(): StreamID " + std::to_wstring(streamId) +
                                      L", Participant" + IdText(id) + L" already in stream's subscribers list");
    } else if (!participant->AddSubscriber(subscriber)) {
        stream->RemoveSubscriber(id);
        result = ResultAlreadySubscribed;
        RD_LOG(LogLevel::Verbose, LogName() + L"::AddSubscriber(): Participant" + IdText(id) + L", StreamID " +
                                      std::to_wstring(streamId) + L" already in participant's subscribed stream list");
    }

    // A late subscriber of a cached stream replays the cache first. The replay starts once both
    // lists hold the subscriber, under the stream's lock, so that no live packet falls between the
    // cache and its first live one. Without a store it takes the live packets at once.
    if (result == ResultSuccess && stream->m_Properties.isCached && stream->GetCachedBytes() != 0) {
        try {
            if (m_ReaderFactory)
                subscriber->SetReader(
                    m_ReaderFactory->CreateReader(subscriber->MakeReadCallback(), m_SessionNumber, streamId));
            subscriber->StartReading();
        } catch (const std::exception& e) {
            RD_LOG_LIMITED(GetLogLimiter(), L"subscribe: no reader", LogLevel::Error,
                           L"CMeetingControl::AddSubscriber(): CAsyncReadFile::CreateCacheFile() failed: " +
                               rdhelper::Utf82WString(e.what()));
            stream->RemoveSubscriber(id);
            participant->RemoveSubscriber(streamId);
            result = ResultCacheFailed;
        }
    }
    // The first subscriber of an uncached stream takes what went to nobody before it.
    if (result == ResultSuccess)
        stream->HandOverKeptPackets(participant);
    streamcmd::SendSubscriptionNotice(*this, *stream, participant, id, source, true, result);
    return result;
}

uint32_t CMeetingControl::RemoveSubscriber(const StreamPtr& stream, const ParticipantIdentifier& subscriberId,
                                           const ParticipantIdentifier& source)
{
    if (!stream)
        return ResultNotInStreamList;
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    std::lock_guard<std::recursive_mutex> streamLock(stream->GetLock());
    const uint32_t streamId = stream->GetStreamId();
    RD_LOG(LogLevel::Verbose, LogName() + L"::RemoveSubscriber(): StreamID " + std::to_wstring(streamId) +
                                  L", Participant " + IdText(subscriberId) + L", Source" + IdText(source));
    const RouterPtr participant = FindParticipant(subscriberId);
    // Each failed check overwrites the result; a replay ends with the stream's entry.
    uint32_t result = ResultSuccess;
    if (!stream->RemoveSubscriber(subscriberId)) {
        RD_LOG_LIMITED(GetLogLimiter(), L"unsubscribe: not in stream", LogLevel::Error,
                       LogName() + L"::RemoveSubscriber(): Subscriber" + IdText(subscriberId) +
                           L" not found in stream " + std::to_wstring(streamId) + L"'s subscriber list");
        result = ResultNotInStreamList;
    }
    if (!participant) {
        RD_LOG(LogLevel::Verbose,
               LogName() + L"::RemoveSubscriber(): participant" + IdText(subscriberId) + L" not found");
        result = ResultUnknownParticipant;
    } else if (!participant->RemoveSubscriber(streamId)) {
        RD_LOG(LogLevel::Verbose, LogName() + L"::RemoveSubscriber(): Stream " + std::to_wstring(streamId) +
                                      L" not found in participant's subscribed stream list");
        result = ResultNotInParticipantList;
    }
    streamcmd::SendSubscriptionNotice(*this, *stream, participant, subscriberId, source, false, result);
    return result;
}

void CMeetingControl::ResetCachedStreams()
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    for (const auto& [id, stream] : m_Streams)
        if (stream->m_Properties.isCached)
            stream->ResetCache();
    AnnounceCachedStreamRestart();
}

void CMeetingControl::AnnounceCachedStreamRestart()
{
    std::lock_guard<std::recursive_mutex> lock(m_ParticipantLock);
    BCommand restart(MeetingRestartCachedStream, BCommand::ClassMeeting);
    restart.SetParamU8(kParamValue, 1);
    restart.SetParamU32(kParamResult, ResultSuccess);
    for (const auto& [id, stream] : m_Streams) {
        {
            std::lock_guard<std::recursive_mutex> streamLock(stream->GetLock());
            if (!stream->IsResetPending())
                continue;
        }
        restart.SetParamU32(kParamStreamId, id);
        const rdhelper::CCommand sent = ToMeetingControlCCommand(restart);
        stream->SendToSubscribers(sent);
        stream->SendToOwner(sent);
    }
}

} // namespace rdasiolib
