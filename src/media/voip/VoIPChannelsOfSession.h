// The voice streams of one session: it registers the own participant's V3 control and data
// streams, follows who subscribes to them, takes every other participant as a version-1 listener
// until it subscribes to the V3 streams, and reports through three signals: a version's channel
// was created (version 1 at once with stream IDs 0, version 3 once both streams are registered),
// a version got a new listener, and a version went into or out of use.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "media/voip/VoIPVersion.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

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

    // Without a finder the sessions are looked up through the process's session manager.
    static std::shared_ptr<VoIPChannelsOfSession> Create(int sessionId, SessionFinder finder = {});
    ~VoIPChannelsOfSession();

    void SetLogPrefix(const std::wstring& prefix);
    // The signals may be raised during this call and on any thread afterwards.
    void Connect(const UsageSlot& usage, const NewSubscriberSlot& newSubscriber, const ChannelCreatedSlot& created);
    // Disconnects the three signals' slots, closes the registered streams and leaves the events.
    void Close();

    static SessionFinder DefaultSessionFinder();

private:
    class EventHandler;

    VoIPChannelsOfSession(int sessionId, SessionFinder finder);
    std::shared_ptr<rdshared::CServerClientBase> GetSession() const;
    void OnStreamRegistered(bool control, const rdhelper::BCommand& answer, uint32_t result);
    void OnSubscriptionChanged(const rdhelper::DataStream& stream, const rdhelper::ParticipantIdentifier& participant,
                               bool subscribed);
    void OnParticipant(const rdhelper::ParticipantIdentifier& participant);
    // A participant who left is no listener of either version any more.
    void OnParticipantRemoved(const rdhelper::ParticipantIdentifier& participant);
    void CloseStream(uint32_t streamId);

    const int m_SessionId;
    const SessionFinder m_Finder;
    mutable std::mutex m_Lock;
    std::set<rdhelper::ParticipantIdentifier> m_DataListeners;
    std::set<rdhelper::ParticipantIdentifier> m_ControlListeners;
    std::set<rdhelper::ParticipantIdentifier> m_V1Listeners;
    rdhelper::ParticipantIdentifier m_Own;
    uint32_t m_ControlStreamId = 0;
    uint32_t m_DataStreamId = 0;
    bool m_ControlAnswered = false;
    bool m_DataAnswered = false;
    bool m_V3InUse = false;
    bool m_Closed = false;
    std::wstring m_LogPrefix;
    boost::signals2::signal<void(const VoIP_Version&, bool)> m_Usage;
    boost::signals2::signal<void(const VoIP_Version&)> m_NewSubscriber;
    boost::signals2::signal<void(VoIP_Version, uint32_t, uint32_t)> m_ChannelCreated;
    boost::signals2::scoped_connection m_SubscriptionConnection;
    std::shared_ptr<EventHandler> m_Events;
};

} // namespace rdmultimedia
