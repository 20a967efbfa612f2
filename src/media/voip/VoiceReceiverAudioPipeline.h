// The playback end of the voice receiver: the mixer (a fusion pipe over the participants'
// pipelines and the summing step), a tap through which others hear the mixed voice, and the
// playback sink, whose buffer ticks the clock every participant's pipeline runs on. The sink's
// controls come from the receiver's strand while the mixed frames reach it on the mixer's output
// strand: one lock keeps the two apart.
#pragma once

#include "media/audio/AudioDeviceIdentifier.h"
#include "media/audio/AudioSinkFilter.h"
#include "media/audio/DataTypeAudioFrame.h"
#include "media/pipeline/FilterInterfaces.h"

#include <memory>
#include <mutex>

namespace MultimediaPipeline {
class Clock;
class FusionPipe;
class IPipe;
class PipelineFactory;
class TapFilter;
} // namespace MultimediaPipeline

namespace rdmultimedia {

class IVoiceReceiverChannelPipeline;

class VoiceReceiverAudioPipeline {
public:
    // Hands the sink a buffer of its own where tests want one.
    using BufferFactory = AudioSinkFilter::BufferFactory;

    static std::shared_ptr<VoiceReceiverAudioPipeline>
    Create(const std::shared_ptr<MultimediaPipeline::PipelineFactory>& factory, BufferFactory buffers = {});
    ~VoiceReceiverAudioPipeline();

    // 16 kHz mono frames of 20 ms.
    static DataTypeAudioFramePCM FrameType();

    void AddChannel(IVoiceReceiverChannelPipeline& channel);
    void RemoveChannel(IVoiceReceiverChannelPipeline& channel);

    void SetActive(bool active);
    void SetPlaying(bool playing);
    void SetDevices(const AudioDeviceIdentifier& output, const AudioDeviceIdentifier& input);
    boost::signals2::connection ConnectStateChanged(const AudioSinkFilter::StateSignal::slot_type& slot);
    boost::signals2::connection ConnectVolumeChanged(const AudioSinkFilter::VolumeSignal::slot_type& slot);
    void RegisterPlaybackDataObserver(const MultimediaPipeline::IDataSupplier::Receiver& observer);
    std::weak_ptr<MultimediaPipeline::IDataSupplier> GetPlaybackDataSupplier() const;

    const std::shared_ptr<MultimediaPipeline::Clock>& GetClock() const { return m_clock; }
    AudioSinkState GetSinkState() const;
    // Output and input, as the sink was last given them.
    std::pair<AudioDeviceIdentifier, AudioDeviceIdentifier> GetDevices() const;

private:
    class GuardedSink;

    VoiceReceiverAudioPipeline() = default;

    std::shared_ptr<MultimediaPipeline::Clock> m_clock;
    std::shared_ptr<MultimediaPipeline::FusionPipe> m_fusion;
    std::shared_ptr<MultimediaPipeline::IFilter> m_mixer;
    std::shared_ptr<MultimediaPipeline::IPipe> m_tapPipe;
    std::shared_ptr<MultimediaPipeline::TapFilter> m_tap;
    std::shared_ptr<MultimediaPipeline::IPipe> m_sinkPipe;
    std::shared_ptr<AudioSinkFilter> m_sink;
    std::shared_ptr<GuardedSink> m_guard;
    // Shared with the guard, which the mixer's strand may still hold.
    std::shared_ptr<std::recursive_mutex> m_sinkLock = std::make_shared<std::recursive_mutex>();
};

} // namespace rdmultimedia
