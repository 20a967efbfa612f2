// The controlling side's end of remote audio, one per outgoing session: learns the controlled
// partner's two remote-audio streams, subscribes them while the user wants to hear the remote
// sound, makes a player from each init command and hands it every data command's frames. Only
// the controlled partner's streams are taken, and only commands whose source and stream match
// the subscribed ones, so another participant of a meeting cannot play sound here.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"
#include "media/audio/AudioFormat.h"
#include "media/remoteaudio/RemoteAudioCommands.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
class DataStream;
} // namespace rdhelper

namespace rdmultimedia {

class IRemoteAudioPlayer;

// What the receiver needs of its session.
class IRemoteAudioSession {
public:
    virtual ~IRemoteAudioSession() = default;
    virtual rdhelper::ParticipantIdentifier GetRemoteAudioOwnParticipant() const = 0;
    // The participant this side controls: the only one whose sound is played.
    virtual rdhelper::ParticipantIdentifier GetRemoteAudioPartner() const = 0;
    // Sends a stream-management command on the session's socket (class 136, destination 1, no
    // callback). False when it did not leave: no socket, or, with onlyWhenEnabled, a disabled one.
    virtual bool SendRemoteAudioCommand(rdhelper::BCommand& command, bool onlyWhenEnabled) = 0;
};

using RemoteAudioPlayerFactory = std::function<std::shared_ptr<IRemoteAudioPlayer>(
    const AudioFormat& format, const std::shared_ptr<rdhelper::BCommand>& initCommand)>;

class IRemoteAudioReceiver {
public:
    virtual ~IRemoteAudioReceiver() = default;
    virtual void ProcessInitCommand(const rdhelper::BCommand& command) = 0;
    virtual void ProcessDataCommand(const rdhelper::BCommand& command) = 0;
    virtual void OnStreamRegistered(const rdhelper::DataStream& stream) = 0;
    virtual void OnStreamRemoved(const rdhelper::DataStream& stream) = 0;
    virtual void Enable() = 0;
    virtual void Disable() = 0;
    virtual bool IsEnabled() const = 0;
    virtual boost::signals2::connection ConnectEnabledObserver(const std::function<void(bool)>& slot) = 0;
};

class CRemoteAudioReceiver : public IRemoteAudioReceiver, public std::enable_shared_from_this<CRemoteAudioReceiver> {
public:
    static constexpr uint8_t kTypeData = RemoteAudioCommands::kTypeData;
    static constexpr uint8_t kTypeInit = RemoteAudioCommands::kTypeInit;
    // A jump of the packet counter by more than this after an init command resets the stream.
    static constexpr int32_t kMaxPacketIdStep = 10;

    static std::shared_ptr<CRemoteAudioReceiver> Factory(std::weak_ptr<IRemoteAudioSession> session,
                                                         RemoteAudioPlayerFactory playerFactory);
    ~CRemoteAudioReceiver() override;
    CRemoteAudioReceiver(const CRemoteAudioReceiver&) = delete;
    CRemoteAudioReceiver& operator=(const CRemoteAudioReceiver&) = delete;

    void ProcessInitCommand(const rdhelper::BCommand& command) override;
    void ProcessDataCommand(const rdhelper::BCommand& command) override;
    void OnStreamRegistered(const rdhelper::DataStream& stream) override;
    void OnStreamRemoved(const rdhelper::DataStream& stream) override;
    void Enable() override;
    void Disable() override;
    bool IsEnabled() const override { return m_enabled.load(); }
    boost::signals2::connection ConnectEnabledObserver(const std::function<void(bool)>& slot) override;

    std::shared_ptr<IRemoteAudioPlayer> GetPlayer() const { return std::atomic_load(&m_player); }
    uint32_t GetControlStreamId() const;
    uint32_t GetDataStreamId() const;
    bool IsControlSubscribed() const;
    bool IsDataSubscribed() const;

private:
    CRemoteAudioReceiver(std::weak_ptr<IRemoteAudioSession> session, RemoteAudioPlayerFactory playerFactory);

    // Forgets both streams and the player; the caller holds m_mutex and lets the returned player
    // go after releasing it.
    std::shared_ptr<IRemoteAudioPlayer> ReleasePlayerLocked();
    void UpdateControlSubscription();
    void UpdateDataSubscription();
    // The command came from the controlled partner on the stream its 246 names.
    bool IsFromStream(const rdhelper::BCommand& command, const rdhelper::ParticipantIdentifier& source,
                      uint32_t streamId) const;

    // The session's command thread, the thread of the stream reports and the GUI thread all come
    // here: m_mutex guards every field below it. The player is called under it (it never calls
    // back); the session (sends, player factory) only outside it.
    mutable std::mutex m_mutex;
    std::shared_ptr<IRemoteAudioPlayer> m_player;
    bool m_playerCreated = false;
    int32_t m_lastPacketId = 0;
    // Counts the releases of the player: a player made outside the lock for a control stream that
    // went meanwhile is dropped.
    uint64_t m_generation = 0;
    uint32_t m_controlStreamId = 0;
    rdhelper::ParticipantIdentifier m_controlSource;
    bool m_controlSubscribed = false;
    uint32_t m_dataStreamId = 0;
    rdhelper::ParticipantIdentifier m_dataSource;
    bool m_dataSubscribed = false;
    std::atomic<bool> m_enabled{false};
    boost::signals2::signal<void(const bool&, const bool&)> m_enabledSignal;
    bool m_resetArmed = false;
    bool m_startPending = false;
    const std::weak_ptr<IRemoteAudioSession> m_session;
    const RemoteAudioPlayerFactory m_playerFactory;
    // Refused commands are the partner's to repeat.
    rdhelper::LogRepeatLimiter m_limiter;
};

} // namespace rdmultimedia
