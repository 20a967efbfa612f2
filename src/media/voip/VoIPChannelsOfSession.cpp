/*
 * Registers this side's version-3 control and data streams, announces the channel once both have
 * IDs, and keeps track of which participants listen on which version. Init starts the work once;
 * after that, registration answers, subscription changes and session events drive it, possibly on
 * different threads, until Stop closes the streams. A participant counts as a version-3 listener
 * while it subscribes to both streams, and taking the control stream ends its version-1 listening.
 * The stream IDs are atomics; listener sets, usage flags and log prefix are guarded by m_Lock,
 * which is released before a signal is raised.
 */
#include "media/voip/VoIPChannelsOfSession.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/host/MultipleSessionManager.h"
#include "media/voip/VoIPLogging.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "session/DataStream.h"
#include "session/EventType.h"

#include <boost/format.hpp>

#include <algorithm>
#include <iterator>
#include <vector>

namespace rdmultimedia {

using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;

namespace {

// The answer and the close command number their parameters separately: 3 is the stream ID in both,
// while 4 is the error in the answer and a value sent as 0 in the close command.
constexpr uint8_t kParamAnswerParticipant = 1;
constexpr uint8_t kParamAnswerError = 4;
constexpr uint8_t kParamAnswerStreamId = 3;
constexpr uint8_t kParamCloseStreamId = 3;
constexpr uint8_t kParamCloseValue = 4;
constexpr uint8_t kParamV1Flag = 1;

// Each type listed here needs its case in EventHandler::HandleEvent; without one the event arrives
// and is ignored.
const rdshared::eEventType kSessionEvents[] = {rdshared::EVENT_CLIENT_INFO_RECEIVED, rdshared::EVENT_SERVER_INFO_RECEIVED,
                                               rdshared::EVENT_MEETING_NEW_PARTICIPANT,
                                               rdshared::EVENT_MEETING_REMOVED_PARTICIPANT};

rdhelper::ParticipantIdentifier EventParticipant(const rdshared::CEventProperties& properties)
{
    // The event packs the identifier into 64 bits: the low half is the first constructor argument,
    // the high half the second. 0x0000000200000005 gives (5, 2), and a high half of 0xFFFFFFFF
    // gives -1. The shift is done on the unsigned value, so no sign bits are drawn in.
    const uint64_t value = uint64_t(properties.GetInt64(rdshared::EventParam::ParticipantID));
    return rdhelper::ParticipantIdentifier(uint32_t(value), int32_t(uint32_t(value >> 32)));
}

} // namespace

// Hands the session events to the channels while they live; the hub holds it weakly.
class VoIPChannelsOfSession::EventHandler : public rdshared::IEventHandler {
public:
    explicit EventHandler(std::weak_ptr<VoIPChannelsOfSession> owner) : m_Owner(std::move(owner)) {}

    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override
    {
        // The strong pointer keeps the channels alive until the event is handled; once they are
        // gone, events are dropped.
        const auto owner = m_Owner.lock();
        if (!owner || !properties)
            return;
        switch (type) {
        case rdshared::EVENT_CLIENT_INFO_RECEIVED:
        case rdshared::EVENT_SERVER_INFO_RECEIVED:
            owner->OnSessionInfoReceived(*properties);
            break;
        case rdshared::EVENT_MEETING_NEW_PARTICIPANT:
            owner->OnNewParticipant(*properties);
            break;
        case rdshared::EVENT_MEETING_REMOVED_PARTICIPANT:
            owner->OnParticipantRemoved(*properties);
            break;
        default:
            break;
        }
    }

private:
    const std::weak_ptr<VoIPChannelsOfSession> m_Owner;
};

// The object must be owned by a shared_ptr, because RegisterStreams and ConnectSessionEvents take
// pointers from it. Nothing is registered before Init.
std::shared_ptr<VoIPChannelsOfSession> VoIPChannelsOfSession::Create(int sessionId, SessionFinder finder)
{
    return std::shared_ptr<VoIPChannelsOfSession>(
        new VoIPChannelsOfSession(sessionId, finder ? std::move(finder) : DefaultSessionFinder()));
}

VoIPChannelsOfSession::SessionFinder VoIPChannelsOfSession::DefaultSessionFinder()
{
    return [](uint32_t sessionId) -> std::shared_ptr<rdshared::CServerClientBase> {
        // Both steps may find nothing, and the result is then null. The finder stores no session,
        // so a session that has ended is not kept alive by it.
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

std::wstring VoIPChannelsOfSession::Prefix() const
{
    // The text is returned as a copy, since a reference would be read after the lock is released.
    // Because this takes m_Lock, code that holds the lock must fetch the prefix beforehand.
    std::lock_guard lock(m_Lock);
    return m_LogPrefix;
}

// Looks the session up anew at each call. Callers for which a missing session is normal, such as
// CloseStream, pass false and stay silent. With true, a failed look-up calls Prefix, so m_Lock
// must not be held.
std::shared_ptr<rdshared::CServerClientBase> VoIPChannelsOfSession::GetSession(bool logMissing) const
{
    auto session = m_Finder ? m_Finder(uint32_t(m_SessionId)) : nullptr;
    if (!session && logMissing)
        RD_LOG(Warning, boost::wformat(L"%1%No valid scb") % Prefix());
    return session;
}

bool VoIPChannelsOfSession::IsInUse(VoIP_Version version) const
{
    std::lock_guard lock(m_Lock);
    // A version other than these two is reported as not in use.
    return version == VoIP_V1 ? m_V1InUse : version == VoIP_V3 ? m_V3InUse : false;
}

std::set<rdhelper::ParticipantIdentifier> VoIPChannelsOfSession::GetV1Listeners() const
{
    // The set is copied under the lock, so the caller holds a snapshot that later changes do not
    // touch.
    std::lock_guard lock(m_Lock);
    return m_V1Listeners;
}

std::set<rdhelper::ParticipantIdentifier> VoIPChannelsOfSession::GetWaitingParticipants() const
{
    std::lock_guard lock(m_Lock);
    return m_WaitingParticipants;
}

void VoIPChannelsOfSession::Init(const UsageSlot& usage, const NewSubscriberSlot& newSubscriber,
                                 const ChannelCreatedSlot& created)
{
    // One registration of each stream in flight: a second Init changes nothing.
    if (m_Initialised.exchange(true))
        return;
    // The slots are connected before anything is registered, because an answer may arrive while
    // RegisterStreams is still running and its signal would otherwise reach nobody. Stop does not
    // clear the flag above, so a stopped object cannot be started again.
    m_Usage.connect(usage);
    m_NewSubscriber.connect(newSubscriber);
    m_ChannelCreated.connect(created);
    RegisterStreams();
    ConnectSessionEvents();
}

void VoIPChannelsOfSession::RegisterStreams()
{
    const auto session = GetSession(true);
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    if (!manager)
        return;
    // The subscription callback holds the object weakly, unlike the two registration callbacks
    // below: the connection lasts until Stop, and a strong pointer would keep the object alive
    // that long.
    const std::weak_ptr<VoIPChannelsOfSession> weak = weak_from_this();
    // Connected ahead of the registrations, so that no subscription change on the new streams goes
    // by unheard. One that arrives before the stream's ID is known is made up for by
    // ReplaySubscriptions.
    m_SubscriptionConnection = manager->ConnectSubscriptionChanged(
        [weak](const rdhelper::DataStream& stream, const rdhelper::ParticipantIdentifier& participant, bool subscribed) {
            if (const auto self = weak.lock())
                self->OnStreamSubscriptionChanged(stream, participant, subscribed);
        });
    // The callbacks keep the object: a stream registered after Stop must still be closed.
    const auto self = shared_from_this();
    manager->RegisterNewStream(
        kControlStreamType,
        [self](const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result) {
            self->OnControlStreamRegistered(answer, result);
        },
        128, false, 2, false, false, 1, rdhelper::ParticipantIdentifier());
    manager->RegisterNewStream(
        kDataStreamType,
        [self](const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result) {
            self->OnDataStreamRegistered(answer, result);
        },
        192, true, 1, false, false, 1, rdhelper::ParticipantIdentifier());
}

// Returns 0 for every kind of failure: no session, an answer that names another participant, or a
// nonzero error. The caller can therefore treat 0 as "no stream" without knowing the cause.
uint32_t VoIPChannelsOfSession::ReadRegisteredStreamId(const rdhelper::BCommand& answer) const
{
    const auto session = GetSession(true);
    if (!session)
        return 0;
    const auto participant = rdhelper::ParticipantIdentifier::FromBuffer(answer.GetParam(kParamAnswerParticipant));
    if (participant != session->GetMyParticipantIdentifier())
        return 0;
    const auto error = answer.GetParamU32(kParamAnswerError);
    if (error.value != 0) {
        RD_LOG(Error, boost::wformat(L"%1%Stream registration failed with error %2%") % Prefix() % error.value);
        return 0;
    }
    return answer.GetParamU32(kParamAnswerStreamId).value;
}

void VoIPChannelsOfSession::OnControlStreamRegistered(const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result)
{
    OnStreamRegistered(true, answer, result);
}

void VoIPChannelsOfSession::OnDataStreamRegistered(const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result)
{
    OnStreamRegistered(false, answer, result);
}

// Both answers run through this one path, with own and other naming the two IDs from the answer's
// point of view. If control is answered with 11 and then data with 12, the first call stores 11,
// finds the data ID still 0 and returns; the second stores 12 and announces the channel with 12
// and 11.
void VoIPChannelsOfSession::OnStreamRegistered(bool control, const rdhelper::BCommand& answer,
                                               rdclientbase::ECallbackResult result)
{
    std::atomic<uint32_t>& own = control ? m_ControlStreamId : m_DataStreamId;
    std::atomic<uint32_t>& other = control ? m_DataStreamId : m_ControlStreamId;
    // Each registration is answered once: a further answer for it (forged, or the service's
    // mistake) changes nothing.
    if ((control ? m_ControlAnswered : m_DataAnswered).exchange(true))
        return;
    const std::wstring prefix = Prefix();
    uint32_t id = 0;
    if (result == rdclientbase::CallbackAnswered) {
        id = ReadRegisteredStreamId(answer);
        RD_LOG(Info, boost::wformat(control ? L"%1%V3 Controlstream registered with id %2%"
                                            : L"%1%V3 Datastream registered with id %2%") %
                         prefix % id);
    } else if (control) {
        RD_LOG(Warning, boost::wformat(L"%1%Unable to register controlstream %2%, callback result %3%") % prefix %
                            other.load() % uint32_t(result));
    } else {
        RD_LOG(Warning, boost::wformat(L"%1%Unable to register datastream (datastream id %2%), callback result %3%") %
                            prefix % own.load() % uint32_t(result));
    }
    // An answer that names the other stream's ID is no stream of its own.
    if (id != 0 && id == other.load())
        id = 0;
    // The ID is stored only if none is there yet; the exchange compares and writes in one step, so
    // a value already present is left alone.
    uint32_t expected = 0;
    if (id != 0 && !own.compare_exchange_strong(expected, id))
        return;
    if (id == 0) {
        // Half a version-3 channel is no channel: the registered other stream goes, now or
        // when its answer arrives.
        m_RegistrationFailed = true;
        // Taking the ID by exchange leaves 0 behind, so whoever gets the nonzero value is the one
        // that closes the stream. If the other answer is still to come, this finds 0 and the
        // failure flag makes that answer close its own stream below.
        if (const uint32_t otherId = other.exchange(0); otherId != 0)
            CloseStream(otherId);
        return;
    }
    // The flags are read after the ID has been stored, while Stop sets its flag before it takes
    // the IDs. Whichever comes second therefore sees the other's work, and a stream registered
    // during Stop is not left open. The exchange decides which of the two sends the close command.
    if (m_Stopped || m_RegistrationFailed) {
        if (own.exchange(0) == id)
            CloseStream(id);
        return;
    }
    const uint32_t controlId = m_ControlStreamId.load();
    const uint32_t dataId = m_DataStreamId.load();
    // When both answers are handled at the same time, both calls can see both IDs; the exchange
    // lets one of them announce the channel.
    if (controlId == 0 || dataId == 0 || m_ChannelAnnounced.exchange(true))
        return;
    RD_LOG(Info, boost::wformat(L"%1%V3 stream registration completed") % prefix);
    // The channel is announced before the replay, so its creation is reported before the replay's
    // first new subscriber.
    m_ChannelCreated(VoIP_V3, dataId, controlId);
    ReplaySubscriptions(controlId, dataId);
}

// Catches up on subscriptions that came while a stream ID was still 0 and were therefore refused.
// Replaying a participant that is already known does no harm: the sets do not change, and
// V3SubscriptionChanged sees the same state before and after.
void VoIPChannelsOfSession::ReplaySubscriptions(uint32_t controlId, uint32_t dataId)
{
    const auto session = GetSession(false);
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    if (!manager)
        return;
    const auto own = session->GetMyParticipantIdentifier();
    // Control comes first, so a participant on both streams becomes complete in the data round and
    // is notified once.
    for (const auto& [id, type] : {std::pair{controlId, kControlStreamType}, {dataId, kDataStreamType}}) {
        rdclientbase::CParticipantManagerBase::IdentifierSet subscribers;
        // A failed query skips that stream's subscribers and leaves the other stream's replay
        // alone.
        if (manager->GetStreamSubscribers(id, subscribers) != rdclientbase::CParticipantManagerBase::StatusDone)
            continue;
        rdhelper::DataStream stream;
        // ID, type and source must be filled in, because OnStreamSubscriptionChanged tests all
        // three before it accepts the change.
        stream.streamId = id;
        stream.type = type;
        stream.source = own;
        for (const auto& participant : subscribers)
            OnStreamSubscriptionChanged(stream, participant, true);
    }
}

// Callers take the ID out of its atomic first, so if there is no socket the request is dropped and
// not tried again.
void VoIPChannelsOfSession::CloseStream(uint32_t streamId)
{
    const auto session = GetSession(false);
    const auto socket = session ? session->GetSocket() : nullptr;
    if (!socket)
        return;
    RD_LOG(Info, boost::wformat(L"%1%Close stream %2%") % Prefix() % streamId);
    rdhelper::BCommand close(kCloseStreamCommand, rdhelper::BCommand::ClassMeeting);
    close.SetParamU32(kParamCloseStreamId, streamId);
    close.SetParamU32(kParamCloseValue, 0);
    socket->Send(close, kCloseStreamSendClass, rdshared::CPseudoSocket::DestinationService, {}, 0);
}

void VoIPChannelsOfSession::OnStreamSubscriptionChanged(const rdhelper::DataStream& stream,
                                                        const rdhelper::ParticipantIdentifier& participant, bool subscribed)
{
    if (m_Stopped)
        return;
    // A missing session is logged for a new subscription only; when a subscription ends, the
    // session may already be going away.
    const auto session = GetSession(subscribed);
    if (!session)
        return;
    const auto own = session->GetMyParticipantIdentifier();
    // What counts is another participant's subscription to a stream of ours; streams of others and
    // our own subscriptions are left out.
    if (stream.source != own || participant == own)
        return;
    switch (stream.type) {
    case kAudioStreamType:
        // This notifies without touching m_V1Listeners. That set follows the participant events
        // and the move to version 3, not subscriptions to the audio stream.
        NotifySubscription(VoIP_V1, participant, subscribed);
        break;
    case kControlStreamType:
    case kDataStreamType: {
        const bool control = stream.type == kControlStreamType;
        // An ID of 0 is let through here, and the function called next logs it as an error and
        // returns.
        const uint32_t id = (control ? m_ControlStreamId : m_DataStreamId).load();
        // Another (an earlier) stream of ours of that type is not this channel's.
        if (id != 0 && stream.streamId != id)
            return;
        if (control)
            ControlStreamSubscribed(participant, subscribed);
        else
            DataStreamSubscribed(participant, subscribed);
        break;
    }
    default:
        break;
    }
}

void VoIPChannelsOfSession::ControlStreamSubscribed(const rdhelper::ParticipantIdentifier& participant, bool subscribed)
{
    const std::wstring prefix = Prefix();
    const std::wstring who = ParticipantIdentifierLogText(participant);
    if (m_ControlStreamId.load() == 0) {
        RD_LOG(Error, boost::wformat(L"%1%ControlStreamSubscribed with invalid control stream id, subscriber %2%") %
                          prefix % who);
        return;
    }
    RD_LOG(Verbose, boost::wformat(L"%1%Changing V3 control stream subscription of %2% to %3%") % prefix % who %
                        int(subscribed));
    bool wasControl = false, inData = false, wasV1 = false;
    {
        // The old state is read and the new one written under a single lock, so the before and
        // after values passed on below belong to the same change. A repeated subscription leaves
        // the set as it is.
        std::lock_guard lock(m_Lock);
        wasControl = m_ControlListeners.count(participant) > 0;
        if (subscribed != wasControl) {
            if (subscribed)
                m_ControlListeners.insert(participant);
            else
                m_ControlListeners.erase(participant);
            RD_LOG(Verbose, boost::wformat(L"%1%Changed V3 control stream subscription of %2% to %3%") % prefix % who %
                                int(subscribed));
        }
        inData = m_DataListeners.count(participant) > 0;
        if (subscribed) {
            // A version-3 participant must not stay in the waiting set, or a later session
            // information event would take it up again as a newcomer.
            m_WaitingParticipants.erase(participant);
            // Just the fact is noted here; V1StreamSubscribed takes m_Lock itself and so has to be
            // called after this block.
            wasV1 = m_V1Listeners.count(participant) > 0;
        }
    }
    // A participant that takes the V3 control stream speaks version 3.
    if (wasV1)
        V1StreamSubscribed(participant, false);
    // The arguments are the completeness after and before the change. For a participant already on
    // the data stream, subscribing to control gives true and false, and leaving it gives false and
    // true. Without the data stream both are false and nothing follows.
    V3SubscriptionChanged(participant, subscribed && inData, wasControl && inData);
}

// The counterpart of ControlStreamSubscribed, but with no effect on version-1 listening or the
// waiting set: the data stream alone does not mark a participant as version 3.
void VoIPChannelsOfSession::DataStreamSubscribed(const rdhelper::ParticipantIdentifier& participant, bool subscribed)
{
    const std::wstring prefix = Prefix();
    const std::wstring who = ParticipantIdentifierLogText(participant);
    if (m_DataStreamId.load() == 0) {
        RD_LOG(Error, boost::wformat(L"%1%DataStreamSubscribed with invalid data stream id, subscriber %2%") % prefix % who);
        return;
    }
    RD_LOG(Verbose, boost::wformat(L"%1%Changing V3 data stream subscription of %2% to %3%") % prefix % who %
                        int(subscribed));
    bool wasData = false, inControl = false;
    {
        std::lock_guard lock(m_Lock);
        wasData = m_DataListeners.count(participant) > 0;
        if (subscribed != wasData) {
            if (subscribed)
                m_DataListeners.insert(participant);
            else
                m_DataListeners.erase(participant);
            RD_LOG(Verbose, boost::wformat(L"%1%Changed V3 data stream subscription of %2% to %3%") % prefix % who %
                                int(subscribed));
        }
        inControl = m_ControlListeners.count(participant) > 0;
    }
    V3SubscriptionChanged(participant, inControl && subscribed, wasData && inControl);
}

// Acts when a participant gains or loses the pair of streams, and switches the version's usage
// with the first such participant and the last.
void VoIPChannelsOfSession::V3SubscriptionChanged(const rdhelper::ParticipantIdentifier& participant, bool isComplete,
                                                  bool wasComplete)
{
    if (isComplete == wasComplete)
        return;
    bool changed = false, inUse = false;
    {
        std::lock_guard lock(m_Lock);
        if (!m_V3InUse && isComplete) {
            changed = true;
            inUse = true;
        } else if (m_V3InUse && !isComplete) {
            std::vector<rdhelper::ParticipantIdentifier> both;
            // Usage ends when no participant is left on both streams. With A and B complete, A
            // leaving still finds B and changes nothing; B leaving finds nobody and switches usage
            // off. The intersection needs both containers to iterate in the same sorted order.
            std::set_intersection(m_ControlListeners.begin(), m_ControlListeners.end(), m_DataListeners.begin(),
                                  m_DataListeners.end(), std::back_inserter(both));
            changed = both.empty();
            inUse = false;
        }
        if (changed)
            m_V3InUse = inUse;
    }
    // The order of signals depends on the direction: a departure is logged before usage goes off,
    // and usage goes on before the new subscriber is reported. A slot for new subscribers can thus
    // count on usage having been switched on.
    if (!isComplete)
        NotifySubscription(VoIP_V3, participant, false);
    if (changed)
        NotifyUsage(VoIP_V3, inUse);
    if (isComplete)
        NotifySubscription(VoIP_V3, participant, true);
}

// Adds or removes a version-1 listener. A repeated subscription leaves usage alone but is still
// reported as a new subscriber, which is why ParticipantAdded filters out known listeners first.
void VoIPChannelsOfSession::V1StreamSubscribed(const rdhelper::ParticipantIdentifier& participant, bool subscribed)
{
    const std::wstring prefix = Prefix();
    const auto text = boost::wformat(L"%1%Changing V1 stream subscription of %2% to %3%") % prefix %
                      ParticipantIdentifierLogText(participant) % int(subscribed);
    RD_LOG(Verbose, text);
    bool changed = false, inUse = false;
    {
        std::lock_guard lock(m_Lock);
        if (subscribed)
            m_V1Listeners.insert(participant);
        else
            m_V1Listeners.erase(participant);
        // Usage follows the set's change between empty and not empty: 0 to 1 listener switches it
        // on, 1 to 2 does nothing, 1 to 0 switches it off.
        const std::size_t n = m_V1Listeners.size();
        if (m_V1InUse && n == 0)
            changed = true;
        else if (!m_V1InUse && n > 0)
            changed = inUse = true;
        if (changed)
            m_V1InUse = inUse;
    }
    // Same order as for version 3: departures before usage goes off, arrivals after it has gone
    // on.
    if (!subscribed)
        NotifySubscription(VoIP_V1, participant, false);
    if (changed)
        NotifyUsage(VoIP_V1, inUse);
    if (subscribed)
        NotifySubscription(VoIP_V1, participant, true);
    RD_LOG(Verbose, text);
}

void VoIPChannelsOfSession::NotifySubscription(VoIP_Version version, const rdhelper::ParticipantIdentifier& participant,
                                               bool subscribed)
{
    RD_LOG(Info, boost::wformat(L"%1%Changing %2% stream subscription of %3% to %4%") % Prefix() %
                     VoIPVersionLogPrefix(version) % VoIPParticipantLogName(uint32_t(m_SessionId), participant) %
                     int(subscribed));
    // An ended subscription is logged and goes no further. The slot gets the version but not the
    // participant.
    if (subscribed)
        m_NewSubscriber(version);
}

void VoIPChannelsOfSession::NotifyUsage(VoIP_Version version, bool inUse)
{
    RD_LOG(Info, boost::wformat(L"%1%Changing %2% stream usage to %3%") % Prefix() % VoIPVersionLogPrefix(version) %
                     int(inUse));
    m_Usage(version, inUse);
}

void VoIPChannelsOfSession::ConnectSessionEvents()
{
    // Without an event hub the function ends here, and the version-1 channel is not announced
    // either.
    const auto hub = rdshared::CEventHub::GetInstance();
    if (!hub)
        return;
    // The version-1 channel needs no stream: it always exists.
    m_ChannelCreated(VoIP_V1, 0, 0);
    // m_Events is the owning pointer: if it were released early, the hub's weak reference would
    // expire and the events would stop.
    m_Events = std::make_shared<EventHandler>(weak_from_this());
    for (const auto type : kSessionEvents)
        hub->RegisterEvent(type, m_Events);
    const auto session = GetSession(false);
    const auto manager = session ? session->GetParticipantManager() : nullptr;
    if (!manager)
        return;
    // The events are registered before the present participants are listed, so one who joins in
    // between is not missed. One who turns up both ways is dealt with by the checks in
    // ParticipantAdded.
    for (const auto& participant : manager->GetParticipantIdentifiers())
        ParticipantAdded(participant, uint32_t(m_SessionId));
}

void VoIPChannelsOfSession::OnNewParticipant(const rdshared::CEventProperties& properties)
{
    if (m_Stopped)
        return;
    // The event's session ID is not tested here but handed on, and ParticipantAdded rejects a
    // foreign one.
    ParticipantAdded(EventParticipant(properties), rdshared::EventSessionId(properties));
}

void VoIPChannelsOfSession::OnSessionInfoReceived(const rdshared::CEventProperties& properties)
{
    // Another session's event names a participant of that session: ours keeps waiting.
    const uint32_t sessionId = rdshared::EventSessionId(properties);
    if (m_Stopped || sessionId != uint32_t(m_SessionId))
        return;
    const auto participant = EventParticipant(properties);
    {
        std::lock_guard lock(m_Lock);
        // The erase doubles as the test: of several information events for one participant, the
        // first finds it waiting and goes on, the next returns. If the session is still not
        // active, ParticipantAdded puts the participant back.
        if (m_WaitingParticipants.erase(participant) == 0)
            return;
    }
    ParticipantAdded(participant, sessionId);
}

void VoIPChannelsOfSession::OnParticipantRemoved(const rdshared::CEventProperties& properties)
{
    if (m_Stopped || rdshared::EventSessionId(properties) != uint32_t(m_SessionId))
        return;
    const auto participant = EventParticipant(properties);
    bool wasV1 = false, wasControl = false, wasData = false;
    {
        // The memberships are copied out under the lock because the three functions called below
        // each take it themselves.
        std::lock_guard lock(m_Lock);
        m_WaitingParticipants.erase(participant);
        wasV1 = m_V1Listeners.count(participant) > 0;
        wasControl = m_ControlListeners.count(participant) > 0;
        wasData = m_DataListeners.count(participant) > 0;
    }
    if (wasV1)
        V1StreamSubscribed(participant, false);
    // Leaving data first breaks the pair and reports the end of version 3; the control step then
    // finds the participant no longer on data and reports nothing more.
    if (wasData)
        DataStreamSubscribed(participant, false);
    if (wasControl)
        ControlStreamSubscribed(participant, false);
}

// Decides whether a participant becomes a version-1 listener now, waits for session information,
// or is left out. New-participant events, the initial listing and the release from the waiting set
// all come through here.
void VoIPChannelsOfSession::ParticipantAdded(const rdhelper::ParticipantIdentifier& participant, uint32_t sessionId)
{
    RD_LOG(Info, boost::wformat(L"%1%Participant added: %2%") % Prefix() %
                     VoIPParticipantLogName(uint32_t(m_SessionId), participant));
    {
        std::lock_guard lock(m_Lock);
        // A version-3 participant never becomes a version-1 listener here.
        if (m_ControlListeners.count(participant))
            return;
    }
    const auto session = GetSession(false);
    // Left out are the default-constructed identifier, this side itself and participants of
    // another session.
    if (!session || participant == rdhelper::ParticipantIdentifier() || participant == session->GetMyParticipantIdentifier() ||
        sessionId != uint32_t(m_SessionId))
        return;
    const auto params = session->GetConnectParam();
    const bool meeting = params && params->GetConnectionMode() == rdshared::CConnectParam::ModeMeeting;
    // Outside a meeting the participant waits until the session is active, and
    // OnSessionInfoReceived then brings it back here. Missing connection parameters count as not
    // being in a meeting.
    if (!meeting && !session->IsSessionActive()) {
        std::lock_guard lock(m_Lock);
        m_WaitingParticipants.insert(participant);
        return;
    }
    {
        // Session and information events repeat a participant already known: one init is enough.
        std::lock_guard lock(m_Lock);
        if (m_V1Listeners.count(participant))
            return;
    }
    // In a meeting the participant is taken on at once; elsewhere the session must report the
    // feature as supported.
    if (meeting || session->IsFeatureSupported())
        V1StreamSubscribed(participant, true);
}

void VoIPChannelsOfSession::SendV1Close()
{
    const auto session = GetSession(false);
    const auto socket = session ? session->GetSocket() : nullptr;
    if (!socket)
        return;
    rdhelper::BCommand close(kV1CloseCommand, rdhelper::BCommand::ClassSession);
    close.SetParamU32(kParamV1Version, 4);
    close.SetParamU8(kParamV1Flag, 1);
    socket->Send(close, kV1CloseSendClass, rdshared::CPseudoSocket::DestinationService, {}, 0);
}

void VoIPChannelsOfSession::Stop()
{
    // The slots go first, so even a repeated Stop leaves none connected and the closing below
    // notifies nobody. Disconnecting does not wait for a slot that is already running on another
    // thread.
    m_Usage.disconnect_all_slots();
    m_NewSubscriber.disconnect_all_slots();
    m_ChannelCreated.disconnect_all_slots();
    m_SubscriptionConnection.disconnect();
    // The flag must be set before the IDs are taken: a registration answer that stores its ID
    // after that sees the flag and closes its own stream.
    if (m_Stopped.exchange(true))
        return;
    // Each ID is taken once, so a stream closed here is not closed again by a late answer.
    for (std::atomic<uint32_t>* id : {&m_DataStreamId, &m_ControlStreamId})
        if (const uint32_t streamId = id->exchange(0); streamId != 0)
            CloseStream(streamId);
    // Stop does not clear the usage flag or the listeners, so this still tells whether version 1
    // was in use when the session's voice ended.
    if (IsInUse(VoIP_V1))
        SendV1Close();
    // The hub is given the handler's raw pointer, so the handler is released after it has been
    // unregistered.
    if (const auto hub = rdshared::CEventHub::GetInstance(); hub && m_Events)
        hub->UnregisterAllEvents(m_Events.get());
    m_Events.reset();
}

} // namespace rdmultimedia
