// The meeting commands the service sends for a session, and this session's stream registrations.
#include "session/CParticipantManager.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"

#include <boost/format.hpp>

#include <exception>

namespace rdshared {

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

namespace participantmanagercommands {

constexpr uint8_t kParamSource = 1;
constexpr uint8_t kParamTarget = 2;
constexpr uint8_t kParamStreamId = 3;
constexpr uint8_t kParamStreamType = 100;
constexpr uint8_t kParamPriority = 101;
constexpr uint8_t kParamFlag102 = 102;
constexpr uint8_t kParamFlag103 = 103;
constexpr uint8_t kParamPrivate = 104;
constexpr uint8_t kParamValue105 = 105;
constexpr uint8_t kParamCached = 106;
constexpr uint8_t kParamRequiredFeatures = 107;
constexpr uint8_t kParamValue108 = 108;
constexpr uint8_t kParamSubscribe = 100;
constexpr uint8_t kParamRemovedParticipant = 101;

bool Flag(const BCommand& command, uint8_t id)
{
    return command.GetParamU8(id).value != 0;
}

ParticipantIdentifier Identifier(const BCommand& command, uint8_t id)
{
    return ParticipantIdentifier::FromBuffer(command.GetParam(id));
}

// Every field as the command carries it: an absent parameter gives 0, not the record's default.
rdhelper::DataStream StreamOf(const BCommand& command)
{
    rdhelper::DataStream stream;
    stream.source = Identifier(command, kParamSource);
    stream.streamId = command.GetParamU32(kParamStreamId).value;
    stream.type = command.GetParamU32(kParamStreamType).value;
    stream.priority = command.GetParamU8(kParamPriority).value;
    stream.flag102 = Flag(command, kParamFlag102);
    stream.isPrivate = Flag(command, kParamPrivate);
    stream.isCached = Flag(command, kParamCached);
    stream.value105 = command.GetParamU32(kParamValue105).value;
    stream.requiredFeatures = command.GetParamUInt64(kParamRequiredFeatures).value;
    stream.value108 = command.GetParamU32(kParamValue108).value;
    stream.requestNumber = command.GetParamU32(BCommand::ParamAnsweredRequest).value;
    return stream;
}

} // namespace participantmanagercommands

namespace cmd = participantmanagercommands;

int CParticipantManager::Received_MeetingCommand(const std::shared_ptr<BCommand>& command)
{
    if (!command)
        return StatusRefused;
    const auto error = command->GetParamU32(kParamError);
    if (!error.length) {
        RD_LOG_LIMITED(LogLimiter(), L"Received_MeetingCommand without error", rdhelper::LogLevel::Error,
               boost::wformat(L"CParticipantManager::Received_MeetingCommand(): received MeetingCommand without error "
                              L"parameter (command type %1%) %2%") %
                   unsigned(command->GetType()) % command->ToString());
        return StatusRefused;
    }
    if (error.value != 0) {
        RD_LOG_LIMITED(LogLimiter(), L"Received_MeetingCommand with error", rdhelper::LogLevel::Error,
               boost::wformat(L"CParticipantManager::Received_MeetingCommand(): received MeetingCommand with error %1%, "
                              L"ignoring command %2%: %3%") %
                   error.value % unsigned(command->GetType()) % command->ToString());
        return StatusRefused;
    }
    try {
        switch (command->GetType()) {
        case MeetingRegisterStream:
            return Received_MeetingRegisterStream(*command);
        case MeetingCloseStream:
            return Received_MeetingCloseStream(*command);
        case MeetingSubscription:
            return Received_MeetingSubscription(*command);
        case MeetingRemoveParticipant:
            return Received_MeetingRemoveParticipant(*command);
        case MeetingRestartCachedStream:
            RaiseCachedStreamEvent(EVENT_MEETING_RESTART_CACHED_STREAM, *command);
            return StatusDone;
        case MeetingRegistryChange: {
            const auto state = command->GetParamU32(kParamState);
            if (!state.length || state.value != kLocalChange)
                return static_cast<int>(UpdateManagerByCommand(*command));
            RD_LOG_LIMITED(LogLimiter(), L"Received_MeetingCommand local state", rdhelper::LogLevel::Warning,
                           L"CParticipantManager::Received_MeetingCommand(): registry change from the service in the "
                           L"local state, applied as distributed");
            BCommand distributed(*command);
            distributed.SetParamU32(kParamState, kDistributedChange);
            return static_cast<int>(UpdateManagerByCommand(distributed));
        }
        case MeetingSynchronisationComplete:
            // Nothing asks for a second synchronisation: a repeat would only announce every stream
            // and subscriber again.
            if (GetSyncState() == SyncDone) {
                RD_LOG_LIMITED(LogLimiter(), L"Received_MeetingCommand repeated completion", rdhelper::LogLevel::Warning,
                               L"CParticipantManager::Received_MeetingCommand(): synchronisation already complete, "
                               L"repeated completion ignored");
                return StatusDone;
            }
            SynchronizationComplete();
            PublishRegisteredStreams();
            return StatusDone;
        case MeetingResetCachedStream:
            RaiseCachedStreamEvent(EVENT_MEETING_RESET_CACHED_STREAM, *command);
            return StatusDone;
        case 4: case MeetingPresenterChange: case 7: case 8: case 9: case 15: case 16: case 17: case 18:
            return StatusDone;
        default:
            RD_LOG_LIMITED(LogLimiter(), L"Received_MeetingCommand unknown type", rdhelper::LogLevel::Warning,
                   boost::wformat(L"CParticipantManager::Received_MeetingCommand(): unknown commandType=%1%") %
                       unsigned(command->GetType()));
            return StatusDone;
        }
    } catch (const std::exception& e) {
        // A malformed list of participants: the registry was left as it was.
        rdhelper::LogException(L"CParticipantManager::Received_MeetingCommand()", e);
        return StatusRefused;
    }
}

int CParticipantManager::Received_MeetingRegisterStream(const BCommand& command)
{
    const rdhelper::DataStream stream = cmd::StreamOf(command);
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CParticipantManager::Received_MeetingRegisterStream() sender=%1% stream=%2%") %
               rdclientbase::ParticipantIdentifierText(stream.source) % stream.streamId);
    std::lock_guard publication(m_publicationLock);
    {
        // A registration after a close of the same ID during synchronisation is the newer word.
        std::lock_guard lock(ManagerLock());
        m_closedDuringSynchronisation.erase(stream.streamId);
    }
    const uint32_t result = AddRegStream(stream);
    if (result != StatusDone)
        RD_LOG_LIMITED(LogLimiter(), L"Received_MeetingRegisterStream pm error", rdhelper::LogLevel::Error,
               boost::wformat(L"CParticipantManager::Received_MeetingRegisterStream(): RegisterStream pm error %1%") %
                   result);
    if (GetSyncState() == SyncDone)
        m_streamRegistered(stream);
    return static_cast<int>(result);
}

int CParticipantManager::Received_MeetingCloseStream(const BCommand& command)
{
    const uint32_t streamId = command.GetParamU32(cmd::kParamStreamId).value;
    std::lock_guard publication(m_publicationLock);
    rdhelper::DataStream stream;
    const uint32_t found = GetRegisteredStream(streamId, stream);
    if (found == StatusDone) {
        m_streamClosed(stream);
        return static_cast<int>(RemoveRegStream(streamId));
    }
    {
        // The registry is still arriving: the close is applied once it is complete, before any
        // handler hears of the stream.
        std::lock_guard lock(ManagerLock());
        if (GetSyncState() == SyncRunning) {
            if (m_closedDuringSynchronisation.size() < kMaxRegisteredStreams)
                m_closedDuringSynchronisation.insert(streamId);
            else
                LogBoundReached(L"closes during synchronisation");
        }
    }
    RD_LOG_LIMITED(LogLimiter(), L"Received_MeetingCloseStream not found", rdhelper::LogLevel::Error,
           boost::wformat(L"CParticipantManager::Received_MeetingCloseStream(): stream %1% not found, ret=%2%") %
               streamId % found);
    return static_cast<int>(found);
}

int CParticipantManager::Received_MeetingSubscription(const BCommand& command)
{
    const ParticipantIdentifier subscriber = command.GetParam(cmd::kParamTarget).length ==
                                                     ParticipantIdentifier::BufferSize
                                                 ? cmd::Identifier(command, cmd::kParamTarget)
                                                 : cmd::Identifier(command, cmd::kParamSource);
    const uint32_t streamId = command.GetParamU32(cmd::kParamStreamId).value;
    const bool subscribe = cmd::Flag(command, cmd::kParamSubscribe);
    std::lock_guard publication(m_publicationLock);
    const uint32_t result = ModifySubscriber(command);
    rdhelper::DataStream stream;
    if (result == StatusDone && GetRegisteredStream(streamId, stream) == StatusDone)
        m_subscriptionChanged(stream, subscriber, subscribe);
    return static_cast<int>(result);
}

int CParticipantManager::Received_MeetingRemoveParticipant(const BCommand& command)
{
    const ParticipantIdentifier removed = command.HasParam(cmd::kParamRemovedParticipant)
                                              ? cmd::Identifier(command, cmd::kParamRemovedParticipant)
                                              : cmd::Identifier(command, cmd::kParamSource);
    const std::wstring name = DisplayNameOf(removed, kUsualNameFlags, LockConnectParams());
    const uint32_t result = RemoveParticipant(removed);
    if (result == StatusDone) {
        // Only a participant that was there: a stray removal must not rename the partner that left.
        {
            std::lock_guard lock(ManagerLock());
            m_lastRemovedName = name;
        }
        auto properties = std::make_shared<CEventProperties>();
        properties->SetInt(EventParam::SessionID, static_cast<int32_t>(OwnSessionId()));
        properties->SetInt64(EventParam::ParticipantID, static_cast<int64_t>(removed.ToUInt64()));
        CEventHub::GetInstance()->RaiseEvent(EVENT_MEETING_REMOVED_PARTICIPANT, properties);
    }
    return static_cast<int>(result);
}

void CParticipantManager::RaiseCachedStreamEvent(uint32_t eventType, const BCommand& command) const
{
    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(EventParam::StreamID, static_cast<int32_t>(command.GetParamU32(cmd::kParamStreamId).value));
    // The GUI's session ID, which the handlers of these events (the file-stream instances of the
    // session) compare with their session's; the own identifier's low word is the meeting's.
    const auto params = LockConnectParams();
    properties->SetInt(EventParam::SessionID,
                       static_cast<int32_t>(params ? params->SessionID.load() : OwnSessionId()));
    CEventHub::GetInstance()->RaiseEvent(static_cast<eEventType>(eventType), properties);
}

bool CParticipantManager::RegisterNewStream(uint32_t type, ResponseCallback callback, uint32_t priority, bool flag103,
                                            uint32_t value105, bool isCached, bool flag102, uint64_t requiredFeatures,
                                            const ParticipantIdentifier& target)
{
    const ParticipantIdentifier own = GetMyParticipantIdentifier();
    const bool known = own != ParticipantIdentifier();
    if (!known)
        RD_LOG(rdhelper::LogLevel::Warning, L"CParticipantManager::RegisterNewStream called with unknown participant ID.");
    BCommand request(MeetingRegisterStream, BCommand::ClassMeeting);
    request.SetParamU32(cmd::kParamStreamType, type);
    request.SetParamU8(cmd::kParamPriority, static_cast<uint8_t>(priority));
    request.SetParamU8(cmd::kParamFlag102, flag102 ? 1 : 0);
    request.SetParamU8(cmd::kParamFlag103, flag103 ? 1 : 0);
    if (target.GetLow() != 0 && target.GetHigh() != 0) {
        request.SetParamU8(cmd::kParamPrivate, 1);
        request.SetParamBuffer(cmd::kParamTarget, target.ToBuffer());
    }
    request.SetParamU32(cmd::kParamValue105, value105);
    request.SetParamU8(cmd::kParamCached, isCached ? 1 : 0);
    request.SetParamUInt64(cmd::kParamRequiredFeatures, requiredFeatures);
    request.SetParamU32(kParamError, 0);
    request.SetParamU32(BCommand::ParamRequestId, BCommand::NextRequestId());
    request.SetParamU32(BCommand::ParamSessionId, own.GetLow());
    request.SetParamU8(BCommand::ParamStreamRegistrationFlag, 1);
    SendToService(request, std::move(callback), kRegisterStreamTimeoutSeconds);
    return known;
}

bool CParticipantManager::RegisterNewStream(uint32_t type, ResponseCallback callback,
                                            const std::shared_ptr<StreamRegistrationRequest>& request)
{
    const StreamRegistrationRequest values = request ? *request : StreamRegistrationRequest();
    return RegisterNewStream(type, std::move(callback), values.priority, values.flag103 != 0, values.value105,
                             values.isCached != 0, values.flag102 != 0, values.requiredFeatures, values.target);
}

} // namespace rdshared
