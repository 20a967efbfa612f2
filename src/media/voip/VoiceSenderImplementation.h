// Everything of the sending side of voice behind the voice sender: the graph from the capture
// pipeline through a tap, a shutting pipe and a distribution pipe to one format channel per
// protocol version, the activity status with the capture and transmission requests, and one
// record per session that receives voice. The voice sender posts every operation to its strand,
// so they run one at a time and take no lock; only the format channels' activity callback comes
// from other threads.
#pragma once

#include "media/audio/AudioDeviceIdentifier.h"
#include "media/voip/IVoIPBCommandSender.h"
#include "media/voip/VoIPChannelsOfSession.h"
#include "media/voip/VoiceSenderActivityStatus.h"

#include <boost/signals2/signal.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace MultimediaPipeline {
class DistributionPipe;
class IDataSupplier;
class PipelineFactory;
class ShuttingPipe;
class TapFilter;
class ThreadPool;
} // namespace MultimediaPipeline

namespace rdmultimedia {

class VoiceSenderAudioPipeline;
class VoiceSenderMonitor;
class VoiceSenderFormatChannel;
class VoiceSenderSession;

struct VoiceSenderOptions {
    // Tests run the pipes of the sending side on the caller's thread or a pipe's strand.
    bool synchronousPipeline = false;
    // Where sessions are looked up; the process's session manager when empty.
    VoIPChannelsOfSession::SessionFinder sessionFinder;
};

class VoiceSenderImplementation : public std::enable_shared_from_this<VoiceSenderImplementation> {
public:
    using ActivityStatusSignal = boost::signals2::signal<void(VoiceSenderActivityStatus)>;
    using ActivityStatusSlot = ActivityStatusSignal::slot_type;
    using TransmissionSlot = boost::signals2::signal<void(bool)>::slot_type;
    using VolumeSlot = std::function<void(int)>;
    using SessionFinder = VoIPChannelsOfSession::SessionFinder;

    using Options = VoiceSenderOptions;

    static std::shared_ptr<VoiceSenderImplementation> Create(std::shared_ptr<MultimediaPipeline::ThreadPool> pool,
                                                             Options options = {});
    ~VoiceSenderImplementation();
    VoiceSenderImplementation(const VoiceSenderImplementation&) = delete;
    VoiceSenderImplementation& operator=(const VoiceSenderImplementation&) = delete;

    void InitSenderImplementation();
    void Terminate();
    void ChangeAudioDevices(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output);
    void SetSessionTransmission(int sessionId, bool on);
    void StartCapture();
    void AddSession(int sessionId);
    void RemoveSession(int sessionId);
    void ConnectActivityStatusObserver(const ActivityStatusSlot& slot);
    void ConnectTransmissionObserver(int sessionId, const TransmissionSlot& slot);
    void DisconnectTransmissionObservers(int sessionId);
    void ConnectSentCommandsObserver(const IVoIPBCommandSender::SentCommandsSlot& slot, int sessionId);
    void DisconnectSentCommandsObserver(int sessionId);
    void SetRecordingVolume(int volume);
    void SetRecordingVolumeObserver(const VolumeSlot& slot);
    void SetPlaybackDataSupplier(const std::weak_ptr<MultimediaPipeline::IDataSupplier>& supplier);

    // From any thread: a format channel gained its first subscriber or lost its last.
    void OnFormatChannelActive(int version, bool active);

private:
    VoiceSenderImplementation(std::shared_ptr<MultimediaPipeline::ThreadPool> pool, Options options);

    void BuildSenderGraph(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output);
    void CreateFormatChannels();
    void CreateCapturePipeline(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output);
    void DestroyCapturePipeline();
    void SwitchActivityStatus(VoiceSenderActivityStatus status);
    void ApplyRequestedActivity();
    void StartCapturing();
    void StopCapturing();
    void OpenTransmission();
    void CloseTransmission();
    void EnableTransmission();
    void DisableTransmission();
    bool IsSessionModeWithVoice(int sessionId) const;
    std::shared_ptr<VoiceSenderSession> FindSession(int sessionId) const;
    std::shared_ptr<VoiceSenderSession> FindOrCreateSession(int sessionId);

    VoiceSenderActivityStatus m_ActivityStatus = VoiceSenderActivity::Unavailable;
    bool m_CaptureRequested = false;
    bool m_TransmissionEnabled = false;
    const std::shared_ptr<MultimediaPipeline::ThreadPool> m_ThreadPool;
    const SessionFinder m_SessionFinder;
    const std::shared_ptr<MultimediaPipeline::PipelineFactory> m_Factory;
    std::shared_ptr<VoiceSenderAudioPipeline> m_CapturePipeline;
    // Feeds the microphone meters from the capture pipeline's noise gate.
    std::shared_ptr<VoiceSenderMonitor> m_Monitor;
    std::shared_ptr<MultimediaPipeline::TapFilter> m_TapFilter;
    std::shared_ptr<MultimediaPipeline::ShuttingPipe> m_ShuttingPipe;
    // Read by OnFormatChannelActive on other threads while Terminate releases them.
    mutable std::mutex m_ChannelLock;
    std::shared_ptr<MultimediaPipeline::DistributionPipe> m_DistributionPipe;
    std::shared_ptr<VoiceSenderFormatChannel> m_FormatChannelV3;
    std::shared_ptr<VoiceSenderFormatChannel> m_FormatChannelV1;
    std::map<int, std::shared_ptr<VoiceSenderSession>> m_Sessions;
    ActivityStatusSignal m_ActivityStatusChanged;
    const std::wstring m_SenderPrefix = L"VoIP: Sender: ";
    const std::wstring m_ImplPrefix = L"VoIP: VoiceSenderImplementation: ";
    std::optional<VolumeSlot> m_RecordingVolumeObserver;
    std::weak_ptr<MultimediaPipeline::IDataSupplier> m_PlaybackDataSupplier;
    std::optional<int> m_RecordingVolume;
};

} // namespace rdmultimedia
