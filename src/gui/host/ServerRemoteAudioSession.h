// What the remote-audio sender of an incoming session needs of that session: its identifiers and
// state, the capacity of its partner's connection, stream registration with its participant
// manager, the sends on its socket, and the participant manager's subscription changes, which it
// hands to the sender. Holds the session weakly, so that the sender never keeps it alive.
#pragma once

#include "media/CRemoteAudioSender.h"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <mutex>

namespace rdshared {
class CServerClientBase;
}

namespace rdgui {

class ServerRemoteAudioSession : public rdmultimedia::IRemoteAudioSenderSession {
public:
    static constexpr uint32_t kControlSendClass = 136;
    static constexpr uint32_t kDataSendClass = 192;
    static constexpr uint32_t kDestination = 1;
    static constexpr uint32_t kDeliveryTimeoutSeconds = 6;

    explicit ServerRemoteAudioSession(std::weak_ptr<rdshared::CServerClientBase> session);
    ~ServerRemoteAudioSession() override;

    // The sender hears every subscription change of the session's participant manager and every
    // change of the meeting's session state from now on; a later call replaces the earlier sender.
    void AttachSender(const std::shared_ptr<rdmultimedia::CRemoteAudioSender>& sender);
    void DetachSender();

    uint32_t GetSessionId() const override;
    rdhelper::ParticipantIdentifier GetOwnParticipant() const override;
    // The partner this side verified, never a participant's own word: in a session of two the one
    // the network side named in the first full Info, in a meeting the one with the client ID the
    // service established. No other participant hears this computer's sound.
    bool IsControllingPartner(const rdhelper::ParticipantIdentifier& participant) const override;
    bool IsMeeting() const override;
    int GetMeetingSessionState() const override;
    std::optional<Capacity> GetCapacityEstimate() const override;
    bool IsParticipantRegistrySynchronised() const override;
    bool RegisterStream(const rdmultimedia::RemoteAudioCommands::StreamRegistration& registration,
                        RegistrationCallback callback) override;
    bool IsSocketEnabled() const override;
    bool SendControlCommand(rdhelper::BCommand& command) override;
    bool SendDataCommand(rdhelper::BCommand& command, DeliveryCallback delivered) override;

private:
    const std::weak_ptr<rdshared::CServerClientBase> m_session;
    std::mutex m_mutex;
    boost::signals2::scoped_connection m_subscriptions;
    boost::signals2::scoped_connection m_sessionState;
};

} // namespace rdgui
