#include "media/voip/VoIPChannelsOfSession.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/host/MultipleSessionManager.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "session/DataStream.h"
#include "session/EventType.h"

#include <boost/format.hpp>

#include <vector>

namespace rdmultimedia {

namespace {

constexpr uint8_t kParamAnswerError = 4;
constexpr uint8_t kParamAnswerStreamId = 3;
constexpr uint8_t kCloseStreamCommand = 2;
constexpr uint8_t kParamCloseStreamId = 3;
constexpr uint8_t kParamCloseValue = 4;

const rdshared::eEventType kSessionEvents[] = {rdshared::EVENT_CLIENT_INFO_RECEIVED, rdshared::EVENT_SERVER_INFO_RECEIVED,
                                               rdshared::EVENT_MEETING_NEW_PARTICIPANT,
                                               rdshared::EVENT_MEETING_REMOVED_PARTICIPANT};

} // namespace

// Hands the session's participant events to the channels while they live.
class VoIPChannelsOfSession::EventHandler : public rdshared::IEventHandler {
public:
    EventHandler(std::weak_ptr<VoIPChannelsOfSession> owner, int sessionId) : m_Owner(std::move(owner)), m_SessionId(sessionId) {}

    void HandleEvent(rdshared::eEventType type, std::shared_ptr<rdshared::CEventProperties> properties) override
    {
        // The session ID is stored as a signed value by some raisers and unsigned by others.
        if (!properties || (properties->GetInt(rdshared::EventParam::SessionID) != m_SessionId &&
                            int(properties->GetUInt(rdshared::EventParam::SessionID)) != m_SessionId))
            return;
        const uint64_t value = uint64_t(properties->GetInt64(rdshared::EventParam::ParticipantID));
        const rdhelper::ParticipantIdentifier participant(uint32_t(value), int32_t(uint32_t(value >> 32)));
        if (const auto owner = m_Owner.lock()) {
            if (type == rdshared::EVENT_MEETING_REMOVED_PARTICIPANT)
                owner->OnParticipantRemoved(participant);
            else
                owner->OnParticipant(participant);
        }
    }

private:
    const std::weak_ptr<VoIPChannelsOfSession> m_Owner;
    const int m_SessionId;
};

std::shared_ptr<VoIPChannelsOfSession> VoIPChannelsOfSession::Create(int sessionId, SessionFinder finder)
{
    return std::shared_ptr<VoIPChannelsOfSession>(
        new VoIPChannelsOfSession(sessionId, finder ? std::move(finder) : DefaultSessionFinder()));
}

VoIPChannelsOfSession::SessionFinder VoIPChannelsOfSession::DefaultSessionFinder()
{
    return [](uint32_t sessionId) -> std::shared_ptr<rdshared::CServerClientBase> {
        const auto manager = rdgui::MultipleSessionManager::FindInstance();
        return manager ? manager->FindServerClientBase(sessionId) : nullptr;
    };
}

VoIPChannelsOfSession::VoIPChannelsOfSession(int sessionId, SessionFinder finder)
    : m_SessionId(sessionId), m_Finder(std::move(finder))
{
}

VoIPChannelsOfSession::~VoIPChannelsOfSession() = default;

void VoIPChannelsOfSession::SetLogPrefix(const std::wstring& prefix)
{
    std::lock_guard lock(m_Lock);
    m_LogPrefix = (boost::wformat(L"%sVoIP streams: ") % prefix).str();
}

std::shared_ptr<rdshared::CServerClientBase> VoIPChannelsOfSession::GetSession() const
{
    return m_Finder ? m_Finder(uint32_t(m_SessionId)) : nullptr;
}

void VoIPChannelsOfSession::Connect(const UsageSlot& usage, const NewSubscriberSlot& newSubscriber,
                                    const ChannelCreatedSlot& created)
{
    m_Usage.connect(usage);
    m_NewSubscriber.connect(newSubscriber);
    m_ChannelCreated.connect(created);

    const auto session = GetSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    if (manager) {
        {
            std::lock_guard lock(m_Lock);
            m_Own = manager->GetMyParticipantIdentifier();
        }
        const std::weak_ptr<VoIPChannelsOfSession> weak = weak_from_this();
        m_SubscriptionConnection = manager->ConnectSubscriptionChanged(
            [weak](const rdhelper::DataStream& stream, const rdhelper::ParticipantIdentifier& participant, bool subscribed) {
                if (const auto self = weak.lock())
                    self->OnSubscriptionChanged(stream, participant, subscribed);
            });
        const auto answer = [weak](bool control) {
            return [weak, control](const rdhelper::BCommand& reply, rdclientbase::ECallbackResult result) {
                if (const auto self = weak.lock())
                    self->OnStreamRegistered(control, reply, uint32_t(result));
            };
        };
        manager->RegisterNewStream(rdhelper::BCommand::StreamType_VoIP_Control, answer(true), 128, false, 2, false, false,
                                   1, {});
        manager->RegisterNewStream(rdhelper::BCommand::StreamType_VoIP_Data, answer(false), 192, true, 1, false, false, 1,
                                   {});
    }
    m_ChannelCreated(VoIP_V1, 0, 0);

    m_Events = std::make_shared<EventHandler>(weak_from_this(), m_SessionId);
    if (const auto hub = rdshared::CEventHub::GetInstance())
        for (const auto type : kSessionEvents)
            hub->RegisterEvent(type, m_Events);
    if (manager)
        for (const auto& participant : manager->GetSortedParticipantIdentifiers())
            OnParticipant(participant);
}

void VoIPChannelsOfSession::OnStreamRegistered(bool control, const rdhelper::BCommand& answer, uint32_t result)
{
    const uint32_t error = answer.GetParamU32(kParamAnswerError).value;
    const uint32_t streamId = result == 0 && error == 0 ? answer.GetParamU32(kParamAnswerStreamId).value : 0;
    uint32_t dataId = 0, controlId = 0;
    bool completed = false;
    std::vector<uint32_t> toClose;
    std::wstring prefix;
    {
        std::lock_guard lock(m_Lock);
        if (m_Closed) {
            if (streamId != 0)
                toClose.push_back(streamId);
        } else {
            (control ? m_ControlStreamId : m_DataStreamId) = streamId;
            (control ? m_ControlAnswered : m_DataAnswered) = true;
            if (m_ControlAnswered && m_DataAnswered) {
                if (m_ControlStreamId != 0 && m_DataStreamId != 0) {
                    completed = true;
                    dataId = m_DataStreamId;
                    controlId = m_ControlStreamId;
                } else {
                    // Half a version-3 channel is no channel: the stream that was registered goes.
                    for (uint32_t* id : {&m_DataStreamId, &m_ControlStreamId})
                        if (*id != 0)
                            toClose.push_back(std::exchange(*id, 0));
                }
            }
        }
        prefix = m_LogPrefix;
    }
    for (const uint32_t id : toClose)
        CloseStream(id);
    if (!completed)
        return;
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%1%V3 stream registration completed") % prefix);
    m_ChannelCreated(VoIP_V3, dataId, controlId);
    // A subscription can reach the participant manager before the registration's answer reaches
    // us, and its notice was dropped then; the manager does not repeat it.
    const auto session = GetSession();
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    if (!manager)
        return;
    for (const uint32_t id : {controlId, dataId}) {
        rdclientbase::CParticipantManagerBase::IdentifierSet subscribers;
        if (manager->GetStreamSubscribers(id, subscribers) != rdclientbase::CParticipantManagerBase::StatusDone)
            continue;
        rdhelper::DataStream stream;
        stream.streamId = id;
        for (const auto& participant : subscribers)
            OnSubscriptionChanged(stream, participant, true);
    }
}

void VoIPChannelsOfSession::OnSubscriptionChanged(const rdhelper::DataStream& stream,
                                                  const rdhelper::ParticipantIdentifier& participant, bool subscribed)
{
    bool v1Off = false, v3On = false, v3Off = false, v3New = false;
    std::wstring prefix;
    {
        std::lock_guard lock(m_Lock);
        if (m_Closed || participant == m_Own || stream.streamId == 0 ||
            (stream.streamId != m_ControlStreamId && stream.streamId != m_DataStreamId))
            return;
        const bool wasComplete = m_ControlListeners.count(participant) && m_DataListeners.count(participant);
        auto& listeners = stream.streamId == m_ControlStreamId ? m_ControlListeners : m_DataListeners;
        if (subscribed)
            listeners.insert(participant);
        else
            listeners.erase(participant);
        // A participant that takes the V3 control stream speaks version 3.
        if (subscribed && stream.streamId == m_ControlStreamId && m_V1Listeners.erase(participant) > 0 &&
            m_V1Listeners.empty())
            v1Off = true;
        const bool isComplete = m_ControlListeners.count(participant) && m_DataListeners.count(participant);
        bool anyComplete = false;
        for (const auto& listener : m_ControlListeners)
            anyComplete = anyComplete || m_DataListeners.count(listener) > 0;
        v3New = isComplete && !wasComplete;
        v3On = anyComplete && !m_V3InUse;
        v3Off = !anyComplete && m_V3InUse;
        m_V3InUse = anyComplete;
        prefix = m_LogPrefix;
    }
    const auto log = [&](int version, bool used) {
        RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%1%Changing %2% stream usage to %3%") % prefix %
                                                VoIPVersionLogPrefix(version) % int(used));
    };
    if (v1Off) {
        log(VoIP_V1, false);
        m_Usage(VoIP_V1, false);
    }
    if (v3On) {
        log(VoIP_V3, true);
        m_Usage(VoIP_V3, true);
    }
    if (v3New)
        m_NewSubscriber(VoIP_V3);
    if (v3Off) {
        log(VoIP_V3, false);
        m_Usage(VoIP_V3, false);
    }
}

void VoIPChannelsOfSession::OnParticipant(const rdhelper::ParticipantIdentifier& participant)
{
    bool first = false;
    std::wstring prefix;
    {
        std::lock_guard lock(m_Lock);
        if (m_Closed || participant == rdhelper::ParticipantIdentifier() || participant == m_Own ||
            m_ControlListeners.count(participant))
            return;
        first = m_V1Listeners.empty();
        // Session and client-info events repeat a participant already known: one init is enough.
        if (!m_V1Listeners.insert(participant).second)
            return;
        prefix = m_LogPrefix;
    }
    if (first) {
        RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%1%Changing %2% stream usage to %3%") % prefix % L"V1" % 1);
        m_Usage(VoIP_V1, true);
    }
    m_NewSubscriber(VoIP_V1);
}

void VoIPChannelsOfSession::OnParticipantRemoved(const rdhelper::ParticipantIdentifier& participant)
{
    bool v1Off = false, v3Off = false;
    std::wstring prefix;
    {
        std::lock_guard lock(m_Lock);
        if (m_Closed)
            return;
        v1Off = m_V1Listeners.erase(participant) > 0 && m_V1Listeners.empty();
        m_ControlListeners.erase(participant);
        m_DataListeners.erase(participant);
        bool anyComplete = false;
        for (const auto& listener : m_ControlListeners)
            anyComplete = anyComplete || m_DataListeners.count(listener) > 0;
        v3Off = !anyComplete && m_V3InUse;
        m_V3InUse = anyComplete;
        prefix = m_LogPrefix;
    }
    for (const auto& [version, off] : {std::pair{VoIP_V1, v1Off}, {VoIP_V3, v3Off}}) {
        if (!off)
            continue;
        RD_LOG(rdhelper::LogLevel::Verbose, boost::wformat(L"%1%Changing %2% stream usage to %3%") % prefix %
                                                VoIPVersionLogPrefix(version) % 0);
        m_Usage(version, false);
    }
}

void VoIPChannelsOfSession::CloseStream(uint32_t streamId)
{
    const auto session = GetSession();
    const auto socket = session ? session->GetSocket() : nullptr;
    if (!socket)
        return;
    rdhelper::BCommand close(kCloseStreamCommand, rdhelper::BCommand::ClassMeeting);
    close.SetParamU32(kParamCloseStreamId, streamId);
    close.SetParamU32(kParamCloseValue, 0);
    socket->Send(close, rdshared::CPseudoSocket::SendClassSession, rdshared::CPseudoSocket::DestinationService, {}, 0);
}

void VoIPChannelsOfSession::Close()
{
    m_Usage.disconnect_all_slots();
    m_NewSubscriber.disconnect_all_slots();
    m_ChannelCreated.disconnect_all_slots();
    m_SubscriptionConnection.disconnect();
    m_Events.reset();
    std::vector<uint32_t> streams;
    {
        std::lock_guard lock(m_Lock);
        m_Closed = true;
        for (uint32_t* id : {&m_DataStreamId, &m_ControlStreamId})
            if (*id != 0)
                streams.push_back(std::exchange(*id, 0));
    }
    for (const uint32_t id : streams)
        CloseStream(id);
}

} // namespace rdmultimedia
