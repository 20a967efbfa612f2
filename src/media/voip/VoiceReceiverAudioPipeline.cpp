#include "media/voip/VoiceReceiverAudioPipeline.h"

#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/DelegatingFilter.h"
#include "media/pipeline/FusionPipe.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/SynchronousPipe.h"
#include "media/pipeline/TapFilter.h"
#include "media/voip/VoiceReceiverChannelParts.h"
#include "media/voip/AudioMixerProcessor.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

namespace rdmultimedia {

namespace {

constexpr uint32_t kSampleRate = 16000;
constexpr uint32_t kFrameSamples = 320;
constexpr int32_t kDefaultVolume = 100;

int32_t PlaybackVolume()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? settings->GetInt(rdshared::UserSettingsKeys::MultiMedia_PlaybackVolumeV3) : kDefaultVolume;
}

} // namespace

class VoiceReceiverAudioPipeline::GuardedSink final : public MultimediaPipeline::ISinkFilter {
public:
    GuardedSink(std::shared_ptr<AudioSinkFilter> sink, std::shared_ptr<std::recursive_mutex> lock)
        : m_sink(std::move(sink)), m_lock(std::move(lock))
    {
    }
    void Process(const MultimediaPipeline::DataPtr& item) override
    {
        const std::lock_guard guard(*m_lock);
        m_sink->Process(item);
    }
    void Reset() override {}

private:
    const std::shared_ptr<AudioSinkFilter> m_sink;
    const std::shared_ptr<std::recursive_mutex> m_lock;
};

DataTypeAudioFramePCM VoiceReceiverAudioPipeline::FrameType()
{
    return AudioFrameMonoPCMInt16::MonoType(kSampleRate, kFrameSamples);
}

std::shared_ptr<VoiceReceiverAudioPipeline>
VoiceReceiverAudioPipeline::Create(const std::shared_ptr<MultimediaPipeline::PipelineFactory>& factory,
                                   BufferFactory buffers)
{
    std::shared_ptr<VoiceReceiverAudioPipeline> pipeline(new VoiceReceiverAudioPipeline());
    const DataTypeAudioFramePCM type = FrameType();
    // The playback clock ticks on the pool in either mode: the mixer's fusion pipe runs there, and
    // participants' frames that reach it from the device's thread would each cost a hand-over.
    pipeline->m_clock = MultimediaPipeline::Clock::Create(*factory, factory->CreateStrand(), true);
    pipeline->m_fusion = MultimediaPipeline::FusionPipe::Create(*factory);
    pipeline->m_fusion->SetLogPrefix(L"VoIP: Receiver: Mixer: ", std::wstring());
    pipeline->m_mixer = std::make_shared<MultimediaPipeline::DelegatingFilter>(std::make_shared<AudioMixerProcessor>());
    // The mixer runs on the fusion pipe's output strand; the rest of the way is on that thread.
    pipeline->m_tapPipe = factory->CreateSynchronousPipe();
    pipeline->m_tap = std::make_shared<MultimediaPipeline::TapFilter>();
    pipeline->m_sinkPipe = factory->CreateSynchronousPipe();
    pipeline->m_sink = AudioSinkFilter::Create(pipeline->m_clock, type);
    if (buffers)
        pipeline->m_sink->SetBufferFactory(std::move(buffers));
    pipeline->m_guard = std::make_shared<GuardedSink>(pipeline->m_sink, pipeline->m_sinkLock);

    pipeline->m_fusion->SetOutput(pipeline->m_mixer);
    pipeline->m_mixer->SetOutput(pipeline->m_tapPipe->CreateInputPort());
    pipeline->m_tapPipe->SetOutput(pipeline->m_tap);
    pipeline->m_tap->SetOutput(pipeline->m_sinkPipe->CreateInputPort());
    pipeline->m_sinkPipe->SetOutput(pipeline->m_guard);

    const std::lock_guard guard(*pipeline->m_sinkLock);
    pipeline->m_sink->SetLogPrefix(L"VoIP: Receiver: ");
    pipeline->m_sink->SetDevices(AudioDeviceIdentifier::DefaultOutputDevice(), AudioDeviceIdentifier::DefaultInputDevice());
    pipeline->m_sink->SetPlaying(false);
    pipeline->m_sink->SetVolume(PlaybackVolume());
    return pipeline;
}

VoiceReceiverAudioPipeline::~VoiceReceiverAudioPipeline() = default;

void VoiceReceiverAudioPipeline::AddChannel(IVoiceReceiverChannelPipeline& channel)
{
    channel.AddToMixer(*m_fusion);
}

void VoiceReceiverAudioPipeline::RemoveChannel(IVoiceReceiverChannelPipeline& channel)
{
    channel.RemoveFromMixer(*m_fusion);
}

void VoiceReceiverAudioPipeline::SetActive(bool active)
{
    const std::lock_guard guard(*m_sinkLock);
    m_sink->SetActive(active);
}

void VoiceReceiverAudioPipeline::SetPlaying(bool playing)
{
    const std::lock_guard guard(*m_sinkLock);
    m_sink->SetPlaying(playing);
}

void VoiceReceiverAudioPipeline::SetDevices(const AudioDeviceIdentifier& output, const AudioDeviceIdentifier& input)
{
    const std::lock_guard guard(*m_sinkLock);
    m_sink->SetDevices(output, input);
}

boost::signals2::connection
VoiceReceiverAudioPipeline::ConnectStateChanged(const AudioSinkFilter::StateSignal::slot_type& slot)
{
    const std::lock_guard guard(*m_sinkLock);
    return m_sink->ConnectSinkStateChanged(slot);
}

boost::signals2::connection
VoiceReceiverAudioPipeline::ConnectVolumeChanged(const AudioSinkFilter::VolumeSignal::slot_type& slot)
{
    const std::lock_guard guard(*m_sinkLock);
    return m_sink->ConnectVolumeChanged(slot);
}

void VoiceReceiverAudioPipeline::RegisterPlaybackDataObserver(const MultimediaPipeline::IDataSupplier::Receiver& observer)
{
    m_tap->Connect(observer);
}

std::weak_ptr<MultimediaPipeline::IDataSupplier> VoiceReceiverAudioPipeline::GetPlaybackDataSupplier() const
{
    return m_tap;
}

std::pair<AudioDeviceIdentifier, AudioDeviceIdentifier> VoiceReceiverAudioPipeline::GetDevices() const
{
    const std::lock_guard guard(*m_sinkLock);
    return {m_sink->GetOutputDevice(), m_sink->GetInputDevice()};
}

AudioSinkState VoiceReceiverAudioPipeline::GetSinkState() const
{
    const std::lock_guard guard(*m_sinkLock);
    return m_sink->GetState();
}

} // namespace rdmultimedia
