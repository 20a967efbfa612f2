// The process's receiver of the partners' voice. It owns the receiving side's threads (a pool of
// up to four), the pipeline factory on them and one strand: every operation is posted to that
// strand as a call of the implementation, never run in the caller and never waited for. The
// sessions hand it the voice commands they read, naming themselves; participants come and go with
// the session core's events, device changes come from the audio driver, and the playback volume
// and status go on to the media manager and the event hub.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"
#include "media/audio/AudioDeviceIdentifier.h"
#include "media/voip/VoiceReceiverImplementation.h"
#include "session/CEventHub.h"

#include <boost/asio/io_context_strand.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace MultimediaPipeline {
class PipelineFactory;
}

namespace rdmultimedia {

class CAudioDriver;

class VoiceReceiver : public rdshared::IEventHandler, public std::enable_shared_from_this<VoiceReceiver> {
public:
    using Strand = boost::asio::io_context::strand;
    // Commands posted to the strand and not yet taken: about a second of voice from a full mixer.
    static constexpr std::size_t kMaxWaitingCommands = 4096;

    struct Options {
        // The pipes call the next stage on the caller's thread: commands reach the participants'
        // jitter buffers before the call returns. The playback clock and the mixer still run on
        // the pool.
        bool synchronousPipeline = false;
        // Stands in for the processor count.
        std::optional<unsigned> hardwareThreads;
        // Stands in for the setting that switches the receiver off.
        std::optional<bool> enabled;
        // Sessions, buffers and channel parts for the implementation (its poster is the strand).
        VoiceReceiverImplementation::Options implementation;
    };

    // Threads, factory, strand and the driver's device changes now, the event and observer
    // connections as the first strand task.
    static std::shared_ptr<VoiceReceiver> Create();
    static std::shared_ptr<VoiceReceiver> Create(Options options);
    // A receiver made with make_shared connects itself on its first operation.
    VoiceReceiver();
    explicit VoiceReceiver(Options options);
    ~VoiceReceiver() override;

    // min(processors, 4), and 1 when the count is unknown (0).
    static unsigned ThreadCountFor(unsigned hardwareThreads);
    unsigned GetThreadCount() const { return m_threadCount; }

    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;

    void AddParticipant(const rdhelper::ParticipantIdentifier& participant, uint32_t sessionId);
    void RemoveParticipant(const rdhelper::ParticipantIdentifier& participant, uint32_t sessionId);
    // Every participant of the session but its own, or of every running session: a receiver made
    // before a session's list was known (a controlling session's list comes without an event for
    // each participant) learns it when the audio conference takes it.
    void AddParticipantsOf(const rdshared::CServerClientBase& session);
    void AddExistingParticipants();
    // A voice command as the session `sessionId` received it: it reaches the channel of the
    // participant the command names only when that participant belongs to that session.
    void ProcessCommand(const std::shared_ptr<rdhelper::BCommand>& command, uint32_t sessionId);

    void SetPlaybackActive(bool active);
    void SetPlaybackState(bool play);
    void ConnectPlaybackStatusObserver(const VoiceReceiverImplementation::StatusSignal::slot_type& slot);
    void RegisterPlaybackDataObserver(const MultimediaPipeline::IDataSupplier::Receiver& observer);
    void GetPlaybackDataSupplier(const VoiceReceiverImplementation::SupplierCallback& callback);

    // Runs `task` on the strand after everything posted before it, with the implementation
    // (empty when disabled): what tests read the receiver's state through.
    void Inspect(std::function<void(const std::shared_ptr<VoiceReceiverImplementation>&)> task);
    bool IsEnabled() const { return bool(m_implementation); }

private:
    void InitThreadsAndPipeline();
    void InitEventsAndObservers();
    void ConnectAudioDriver();
    void EnsureStarted();
    void OnPlaybackVolume(int32_t volume);
    void OnPlaybackStatus(VoiceReceiverPlaybackStatus status);
    void OnAudioDeviceChanged(const AudioDeviceIdentifier& output, const AudioDeviceIdentifier& input);
    template <class Task>
    void Post(Task&& task);

    Options m_options;
    unsigned m_threadCount = 1;
    std::shared_ptr<VoiceReceiverImplementation> m_implementation;
    // Shared with the implementation's poster, whose tasks may outlive this object.
    std::shared_ptr<Strand> m_strand;
    std::shared_ptr<MultimediaPipeline::PipelineFactory> m_factory;
    std::shared_ptr<CAudioDriver> m_audioDriver;
    std::once_flag m_started;
    // Shared with the posted commands, which may run after this object is gone.
    const std::shared_ptr<std::atomic<std::size_t>> m_waitingCommands = std::make_shared<std::atomic<std::size_t>>(0);
    rdhelper::LogRepeatLimiter m_limiter{[] { return std::wstring(L"VoIP: VoiceReceiver"); }};
    const std::wstring m_poolName = L"VoIP: Receiver: ";
    const std::wstring m_logPrefix = L"VoIP: VoiceReceiver: ";
};

} // namespace rdmultimedia
