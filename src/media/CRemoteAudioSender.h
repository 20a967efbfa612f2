// The sender of this computer's sound to the controlling partner of one incoming session: it
// chooses the quality from the partner's capacity, registers the two remote-audio streams of the
// own participant, sends the init command to each subscriber of the control stream and runs the
// "RemoteAudioSender" thread that turns the capture processor's blocks into data commands while
// somebody listens. Local subscribers (the session's recorder) hear the init and data commands.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "session/CEventHub.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace rdhelper {
class BCommand;
class DataStream;
} // namespace rdhelper

namespace rdmultimedia {

class IRemoteAudioCaptureProcessor;
namespace RemoteAudioCommands {
struct StreamRegistration;
}

// What the sender needs of its incoming session.
class IRemoteAudioSenderSession {
public:
    struct Capacity {
        uint32_t kbits = 0;
        uint32_t reliability = 0;
    };
    // 0 answered, 1 timed out, 2 not delivered.
    using DeliveryCallback = std::function<void(int result)>;
    using RegistrationCallback = std::function<void(const std::shared_ptr<rdhelper::BCommand>& answer, int result)>;

    virtual ~IRemoteAudioSenderSession() = default;
    virtual uint32_t GetSessionId() const = 0;
    virtual rdhelper::ParticipantIdentifier GetOwnParticipant() const = 0;
    // Whether the participant controls this computer in the session and so may hear its sound:
    // in a meeting, anyone can subscribe to our streams.
    virtual bool IsControllingPartner(const rdhelper::ParticipantIdentifier& participant) const = 0;
    virtual bool IsMeeting() const = 0;
    // The client setting "Current_Session_State".
    virtual int GetMeetingSessionState() const = 0;
    virtual std::optional<Capacity> GetCapacityEstimate() const = 0;
    virtual bool IsParticipantRegistrySynchronised() const = 0;
    // False when the session has no participant manager.
    virtual bool RegisterStream(const RemoteAudioCommands::StreamRegistration& registration,
                                RegistrationCallback callback) = 0;
    virtual bool IsSocketEnabled() const = 0;
    // Class 136, destination 1, no callback.
    virtual bool SendControlCommand(rdhelper::BCommand& command) = 0;
    // Class 192, destination 1, the callback after delivery or 6 seconds.
    virtual bool SendDataCommand(rdhelper::BCommand& command, DeliveryCallback delivered) = 0;
};

class CRemoteAudioSender : public rdshared::IEventHandler, public std::enable_shared_from_this<CRemoteAudioSender> {
public:
    static constexpr uint32_t kFramesPerCommand = 23;
    static constexpr uint32_t kStartCapacity = 350;
    static constexpr uint32_t kSendWindow = 16;
    static constexpr uint32_t kLowQuality = 32000;
    static constexpr uint32_t kMediumQuality = 62500;
    static constexpr uint32_t kHighQuality = 125000;
    static constexpr uint32_t kMediumCapacity = 750;
    static constexpr uint32_t kHighCapacity = 2000;

    using LocalSlot = std::function<void(const rdhelper::BCommand&)>;
    using ProcessorFactory = std::function<std::shared_ptr<IRemoteAudioCaptureProcessor>()>;

    // Without a factory the sender makes the program's capture processor.
    static std::shared_ptr<CRemoteAudioSender> Create(std::weak_ptr<IRemoteAudioSenderSession> session,
                                                      ProcessorFactory processorFactory = {});
    ~CRemoteAudioSender() override;
    CRemoteAudioSender(const CRemoteAudioSender&) = delete;
    CRemoteAudioSender& operator=(const CRemoteAudioSender&) = delete;

    void Start();
    void Stop();
    bool IsStarted() const { return m_started.load(); }
    // 0: automatic, by the partner's capacity.
    bool SetQuality(int quality);
    uint32_t GetQuality() const;

    // An empty connection before the first init command; otherwise the slot hears the init
    // command at once, then every data command, on the sender's thread.
    boost::signals2::connection AddLocalSubscriber(const LocalSlot& slot);
    void RemoveLocalSubscriber(boost::signals2::connection connection);

    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;
    // From the participant manager, for every subscription change of any stream.
    void OnStreamSubscriptionChanged(const rdhelper::DataStream& stream, const rdhelper::ParticipantIdentifier& participant,
                                     bool subscribed);
    void OnSessionStateChanged();

    uint32_t GetControlStreamId() const;
    uint32_t GetDataStreamId() const;

private:
    CRemoteAudioSender(std::weak_ptr<IRemoteAudioSenderSession> session, ProcessorFactory processorFactory);
    void Init();
    void ChangeQualityByCapacity();
    bool SetAudioQuality(uint32_t quality);
    void CreateControlStream();
    void RemoveControlStream();
    void RegisterDataStream();
    void UnregisterDataStream();
    void OnControlStreamRegistered(const std::shared_ptr<rdhelper::BCommand>& answer, int result);
    void OnDataStreamRegistered(const std::shared_ptr<rdhelper::BCommand>& answer, int result);
    uint32_t ParseStreamRegistration(const std::shared_ptr<rdhelper::BCommand>& answer);
    void OnDataCommandDelivered(int result);
    void UpdateAudioServerThread();
    void StartAudioServerThread();
    void StopAudioServerThread();
    void AudioServerThread(const std::shared_ptr<std::atomic<bool>>& run);
    void SendDataBlock(IRemoteAudioSenderSession& session, rdhelper::BCommand& command);
    // Waits until a slot of the send window frees, the thread is stopped, or a while passed.
    void WaitBriefly(const std::atomic<bool>& run);

    const std::weak_ptr<IRemoteAudioSenderSession> m_session;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_threadRunning = false;
    // The flag of the current thread's run: a thread still ending is never revived by the next one.
    std::shared_ptr<std::atomic<bool>> m_run;
    uint32_t m_dataStreamId = 0;
    bool m_dataRegistrationPending = false;
    uint32_t m_controlStreamId = 0;
    bool m_controlRegistrationPending = false;
    bool m_controlStreamActive = false;
    std::atomic<int> m_sessionState{0};
    std::atomic<bool> m_started{false};
    std::set<rdhelper::ParticipantIdentifier> m_dataSubscribers;
    std::set<rdhelper::ParticipantIdentifier> m_controlSubscribers;
    std::shared_ptr<rdhelper::BCommand> m_initCommand;
    std::atomic<uint32_t> m_sentCount{0};
    std::atomic<uint32_t> m_acknowledgedCount{0};
    std::atomic<uint32_t> m_capacity{kStartCapacity};
    std::atomic<bool> m_participantsSynchronised{false};
    std::atomic<bool> m_dataStreamIdle{true};
    std::atomic<bool> m_automaticQuality{false};
    std::shared_ptr<IRemoteAudioCaptureProcessor> m_captureProcessor;
    boost::signals2::signal<void(const rdhelper::BCommand&)> m_localCommandSignal;
    uint32_t m_localSubscriberCount = 0;
    // When the last data commands left; the sender's thread alone uses it.
    std::deque<uint64_t> m_recentSends;
};

} // namespace rdmultimedia
