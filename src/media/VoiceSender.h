// The front object of the sending side of voice, one per process at a time (the voice-sender
// holder makes it; the interface, the sessions, the recorder and the audio driver hold it). It
// owns the sending side's threads and its implementation, posts every operation to one strand
// and never waits: results come back through the observers. It follows the event hub to add
// the sessions that become ready and remove those that end.
#pragma once

#include "media/audio/AudioDeviceIdentifier.h"
#include "media/voip/VoiceSenderActivityStatus.h"
#include "media/voip/VoiceSenderImplementation.h"
#include "session/CEventHub.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace rdhelper {
class BCommand;
}

namespace MultimediaPipeline {
class IDataSupplier;
class ThreadPool;
} // namespace MultimediaPipeline

namespace rdmultimedia {

class VoiceSender : public std::enable_shared_from_this<VoiceSender>, public rdshared::IEventHandler {
public:
    using ActivityStatusSlot = VoiceSenderImplementation::ActivityStatusSlot;
    using TransmissionSlot = VoiceSenderImplementation::TransmissionSlot;
    using SentCommandsSlot = std::function<void(const rdhelper::BCommand&)>;
    using Options = VoiceSenderImplementation::Options;

    static constexpr unsigned kThreads = 2;
    static constexpr const wchar_t* kPoolName = L"VoIP: Sender: ";

    // Made and initialised; inert for good while "MultiMedia\AudioVoiceSenderEnabled" is off.
    static std::shared_ptr<VoiceSender> Create(Options options = {});
    ~VoiceSender() override;

    void Terminate();
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;

    void SetTrackSessions(bool track);
    void AddSession(int sessionId);
    void RemoveSession(int sessionId);

    void StartTransmission(int sessionId);
    void StopTransmission(int sessionId);
    void StartCapture();
    void SetAudioDevices(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output);
    void SetRecordingVolume(int volume);
    void SetPlaybackDataSupplier(const std::weak_ptr<MultimediaPipeline::IDataSupplier>& supplier);

    // Uninitialised, the slot hears Unavailable (or false) at once on the caller's thread.
    void ConnectActivityStatusObserver(const ActivityStatusSlot& slot);
    void ConnectTransmissionObserver(int sessionId, const TransmissionSlot& slot);
    void DisconnectTransmissionObservers(int sessionId);
    void ConnectSentCommandsObserver(const SentCommandsSlot& slot, int sessionId);
    void DisconnectSentCommandsObserver(int sessionId);

    void OnRecordingVolumeChanged(int volume);

    bool IsInitialised() const { return m_Initialised.load(); }
    bool HasThreadPool() const { return bool(m_ThreadPool); }

private:
    class Strand;
    explicit VoiceSender(Options options);
    static void Delete(VoiceSender* sender);

    void InitThreadsAndPipeline();
    void InitEventsAndObservers();
    void AddExistingSessions();
    // A bound call of the implementation on the strand, when initialised.
    void Post(std::function<void(VoiceSenderImplementation&)> work);

    std::shared_ptr<VoiceSenderImplementation> m_Implementation;
    std::shared_ptr<MultimediaPipeline::ThreadPool> m_ThreadPool;
    std::atomic<bool> m_Initialised{false};
    std::atomic<bool> m_TrackSessions{false};
    std::unique_ptr<Strand> m_Strand;
    Options m_Options;
    const std::wstring m_PoolName = kPoolName;
    const std::wstring m_LogPrefix = L"VoIP: VoiceSender: ";
};

} // namespace rdmultimedia
