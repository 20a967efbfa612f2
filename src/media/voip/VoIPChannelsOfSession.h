// The voice streams of one session: it registers the own participant's V3 control and data
// streams, follows who subscribes to them, takes every other participant as a version-1 listener
// until it subscribes to the V3 streams, and reports through three signals: a version's channel
// was created (version 1 at once with stream IDs 0, version 3 once both streams are registered),
// a version got a new listener, and a version went into or out of use.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "media/voip/VoIPVersion.h"
#include "session/CTimedCallback.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace rdhelper {
class BCommand;
class DataStream;
} // namespace rdhelper

namespace rdshared {
class CEventProperties;
class CServerClientBase;
class IEventHandler;
} // namespace rdshared

namespace rdmultimedia {

class VoIPChannelsOfSession : public std::enable_shared_from_this<VoIPChannelsOfSession> {
public:
    using UsageSlot = std::function<void(const VoIP_Version&, bool)>;
    using NewSubscriberSlot = std::function<void(const VoIP_Version&)>;
    using ChannelCreatedSlot = std::function<void(VoIP_Version, uint32_t dataStreamId, uint32_t controlStreamId)>;
    // The session object of a session ID; empty when there is none.
    using SessionFinder = std::function<std::shared_ptr<rdshared::CServerClientBase>(uint32_t)>;

    static constexpr uint32_t kControlStreamType = 25;
    static constexpr uint32_t kDataStreamType = 26;
    static constexpr uint32_t kAudioStreamType = 3;
    static constexpr uint8_t kCloseStreamCommand = 2;
    static constexpr uint32_t kCloseStreamSendClass = 136;
    static constexpr uint8_t kV1CloseCommand = 42;
    static constexpr uint32_t kV1CloseSendClass = 192;
    static constexpr uint8_t kParamV1Version = 245;

    // Without a finder the sessions are looked up through the process's session manager.
    static std::shared_ptr<VoIPChannelsOfSession> Create(int sessionId, SessionFinder finder = {});
    ~VoIPChannelsOfSession();

    void SetLogPrefix(const std::wstring& prefix);
    // Registers the V3 streams, announces the version-1 channel and classifies the participants
    // already known. The signals may be raised during this call and on any thread afterwards.
    void Init(const UsageSlot& usage, const NewSubscriberSlot& newSubscriber, const ChannelCreatedSlot& created);
    void Connect(const UsageSlot& usage, const NewSubscriberSlot& newSubscriber, const ChannelCreatedSlot& created)
    {
        Init(usage, newSubscriber, created);
    }
    // Disconnects the three signals' slots, closes the registered streams (data, then control),
    // sends the version-1 close while version 1 is in use and leaves the events.
    void Stop();
    void Close() { Stop(); }

    // The handlers given to the participant manager, the registrations and the event hub.
    void OnStreamSubscriptionChanged(const rdhelper::DataStream& stream, const rdhelper::ParticipantIdentifier& participant,
                                     bool subscribed);
    void OnControlStreamRegistered(const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result);
    void OnDataStreamRegistered(const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result);
    // Events 1068 and 1027: a participant that waited for its session to start is looked at again.
    void OnSessionInfoReceived(const rdshared::CEventProperties& properties);
    // Event 1000.
    void OnNewParticipant(const rdshared::CEventProperties& properties);
    // Event 1001: a participant who left is no listener of either version any more.
    void OnParticipantRemoved(const rdshared::CEventProperties& properties);

    uint32_t GetControlStreamId() const { return m_ControlStreamId.load(); }
    uint32_t GetDataStreamId() const { return m_DataStreamId.load(); }
    bool IsInUse(VoIP_Version version) const;
    std::set<rdhelper::ParticipantIdentifier> GetV1Listeners() const;
    std::set<rdhelper::ParticipantIdentifier> GetWaitingParticipants() const;

    static SessionFinder DefaultSessionFinder();

private:
    class EventHandler;

    VoIPChannelsOfSession(int sessionId, SessionFinder finder);
    std::shared_ptr<rdshared::CServerClientBase> GetSession(bool logMissing) const;
    std::wstring Prefix() const;
    void RegisterStreams();
    void ConnectSessionEvents();
    // The stream ID of a registration answer; 0 for another participant's answer or an error.
    uint32_t ReadRegisteredStreamId(const rdhelper::BCommand& answer) const;
    void OnStreamRegistered(bool control, const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result);
    void CloseStream(uint32_t streamId);
    void ControlStreamSubscribed(const rdhelper::ParticipantIdentifier& participant, bool subscribed);
    void DataStreamSubscribed(const rdhelper::ParticipantIdentifier& participant, bool subscribed);
    void V1StreamSubscribed(const rdhelper::ParticipantIdentifier& participant, bool subscribed);
    void V3SubscriptionChanged(const rdhelper::ParticipantIdentifier& participant, bool isComplete, bool wasComplete);
    void ParticipantAdded(const rdhelper::ParticipantIdentifier& participant, uint32_t sessionId);
    void NotifySubscription(VoIP_Version version, const rdhelper::ParticipantIdentifier& participant, bool subscribed);
    void NotifyUsage(VoIP_Version version, bool inUse);
    void SendV1Close();
    // After the V3 channel is announced: subscriptions that the participant manager reported
    // before our registration's answer arrived, which it does not repeat.
    void ReplaySubscriptions(uint32_t controlId, uint32_t dataId);

    const int m_SessionId;
    const SessionFinder m_Finder;
    mutable std::mutex m_Lock;
    std::set<rdhelper::ParticipantIdentifier> m_DataListeners;
    std::set<rdhelper::ParticipantIdentifier> m_ControlListeners;
    std::set<rdhelper::ParticipantIdentifier> m_V1Listeners;
    std::set<rdhelper::ParticipantIdentifier> m_WaitingParticipants;
    // Written by the registration callbacks, read on the subscription and event threads.
    std::atomic<uint32_t> m_ControlStreamId{0};
    std::atomic<uint32_t> m_DataStreamId{0};
    // Set by the first failed answer: the other stream goes as soon as it is registered.
    std::atomic<bool> m_RegistrationFailed{false};
    std::atomic<bool> m_ControlAnswered{false};
    std::atomic<bool> m_DataAnswered{false};
    std::atomic<bool> m_ChannelAnnounced{false};
    std::atomic<bool> m_Stopped{false};
    std::atomic<bool> m_Initialised{false};
    bool m_V3InUse = false;
    bool m_V1InUse = false;
    std::wstring m_LogPrefix;
    boost::signals2::signal<void(const VoIP_Version&, bool)> m_Usage;
    boost::signals2::signal<void(const VoIP_Version&)> m_NewSubscriber;
    boost::signals2::signal<void(VoIP_Version, uint32_t, uint32_t)> m_ChannelCreated;
    boost::signals2::scoped_connection m_SubscriptionConnection;
    std::shared_ptr<EventHandler> m_Events;
};

} // namespace rdmultimedia
