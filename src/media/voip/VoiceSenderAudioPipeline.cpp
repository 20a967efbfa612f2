/*
 * Build wires a new Chain from its capture port through the gate and the preprocessor to
 * m_OutputPipe, then sets up the process's audio unit and gives it a handler that pushes frames
 * into that port. Build comes first, then the sender graph is connected to the output pipe, then
 * Start lets frames through. The active flag in the Chain is the switch between control calls and
 * the capture handler: OnCapture drops what arrives while it is false. Gain and meter calls go
 * straight to the filters in the current Chain.
 */
#include "media/voip/VoiceSenderAudioPipeline.h"

#include "core/Logging.h"
#include "media/audio/AudioFormat.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioSinkFilter.h"
#include "media/audio/AudioUnitImpl.h"
#include "media/audio/ProcessAudioSystem.h"
#include "media/codecs/SpeexPreprocessor.h"
#include "media/pipeline/DelegatingFilter.h"
#include "media/pipeline/DistributionPipe.h"
#include "media/pipeline/ForwardingFilter.h"
#include "media/pipeline/NoiseGateHysteresis.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/SynchronousPipe.h"
#include "platform/audio/IAudioSystem.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <atomic>
#include <mutex>
#include <vector>

namespace rdmultimedia {

using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;

namespace {

bool ReadBoolSetting(const wchar_t* key, bool fallback)
{
    // The fallback covers the case where no settings object exists; for a key without a value,
    // GetBool decides.
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? settings->GetBool(key) : fallback;
}

// The preprocessor's state is changed by the sender's strand while the pool runs it.
class LockedPreprocessor : public MultimediaPipeline::IProcessor {
public:
    LockedPreprocessor(int sampleRate, int frameSize) : m_Preprocessor(sampleRate, frameSize) {}

    MultimediaPipeline::DataPtr Process(const MultimediaPipeline::DataPtr& item) override
    {
        // The lock is held for the whole frame, so a gain change waits for the frame in progress
        // and applies from the next one. std::mutex is not recursive: code that the preprocessor
        // calls from inside Process must not call back into this class.
        const std::lock_guard lock(m_Lock);
        return m_Preprocessor.Process(item);
    }
    // Leaves the preprocessor's state and gain level as they are when the graph is reset.
    void Reset() override {}
    void SetAgcLevel(int level)
    {
        const std::lock_guard lock(m_Lock);
        m_Preprocessor.SetAgcLevel(level);
    }
    void ConnectAgcLevelObserver(const std::function<void(int)>& observer)
    {
        const std::lock_guard lock(m_Lock);
        m_Preprocessor.ConnectAgcLevelObserver(observer);
    }

private:
    std::mutex m_Lock;
    SpeexPreprocessor m_Preprocessor;
};

} // namespace

// The graph behind the capture: capture pipe, gate, synchronous pipe, preprocessor and (with
// the own voice played back) a distribution to the monitor sink and the output pipe.
struct VoiceSenderAudioPipeline::Chain {
    Chain() : preprocessor(std::make_shared<LockedPreprocessor>(int(kSampleRate), int(kFrameSamples))),
              gate(std::make_shared<NoiseGateHysteresis>(kSampleRate)) {}

    const std::shared_ptr<LockedPreprocessor> preprocessor;
    const std::shared_ptr<NoiseGateHysteresis> gate;
    std::shared_ptr<MultimediaPipeline::PipeInputPort> capturePort;
    std::vector<std::shared_ptr<void>> keep;
    // False until Start, so frames that arrive between Build and Start are dropped.
    std::atomic<bool> active{false};
};

std::shared_ptr<VoiceSenderAudioPipeline>
VoiceSenderAudioPipeline::Create(std::shared_ptr<MultimediaPipeline::ThreadPool> pool,
                                 std::shared_ptr<MultimediaPipeline::PipelineFactory> factory)
{
    return std::shared_ptr<VoiceSenderAudioPipeline>(new VoiceSenderAudioPipeline(std::move(pool), std::move(factory)));
}

VoiceSenderAudioPipeline::VoiceSenderAudioPipeline(std::shared_ptr<MultimediaPipeline::ThreadPool> pool,
                                                   std::shared_ptr<MultimediaPipeline::PipelineFactory> factory)
    : m_Pool(std::move(pool)), m_Factory(std::move(factory))
{
    SetLogPrefix(L"VoIP: Sender: ");
}

VoiceSenderAudioPipeline::~VoiceSenderAudioPipeline()
{
    // Cleared before the input stops, so that frames still delivered while the unit winds down are
    // dropped in OnCapture.
    if (m_Chain)
        m_Chain->active = false;
    if (m_Started && m_Unit)
        m_Unit->StopInput();
}

void VoiceSenderAudioPipeline::SetLogPrefix(const std::wstring& prefix)
{
    m_LogPrefix = (boost::wformat(L"%sVoiceSenderAudioPipeline: ") % prefix).str();
}

void VoiceSenderAudioPipeline::SetDevices(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output)
{
    // Stored for the next Build, which resolves the input and hands both to the unit. A pipeline
    // that is already built keeps its devices.
    m_Input = input;
    m_Output = output;
}

bool VoiceSenderAudioPipeline::Build()
{
    RD_LOG(Info, boost::wformat(L"%sBuilding pipeline started") % m_LogPrefix);
    const std::shared_ptr<rdplatform::IAudioSystem> system = GetProcessAudioSystem();
    // These checks come before any member is changed, so a failed Build leaves the object as it
    // was.
    if (!system || !system->Resolve(PlatformUidOf(m_Input)).status.Ok() || !m_Factory) {
        RD_LOG(Warning, boost::wformat(L"%sBuilding pipeline failed") % m_LogPrefix);
        return false;
    }
    namespace K = rdshared::UserSettingsKeys;
    // A new Chain for each Build: gain level and observer set on an earlier preprocessor do not
    // carry over.
    auto chain = std::make_shared<Chain>();
    const auto capturePipe = m_Factory->CreatePipe();
    chain->capturePort = capturePipe->CreateInputPort();
    // The gate only acts when the user asked for it.
    chain->gate->SetForceOpen(!ReadBoolSetting(K::MultiMedia_AudioNoisegateActive, true));
    chain->gate->ConnectSettings();
    const auto syncPipe = m_Factory->CreateSynchronousPipe();
    const auto preFilter = std::make_shared<MultimediaPipeline::DelegatingFilter>(chain->preprocessor);
    // Replaced by each Build, so GetOutputPipe has to be asked again afterwards; before the first
    // Build it is empty.
    m_OutputPipe = m_Factory->CreatePipe();
    capturePipe->SetOutput(chain->gate);
    chain->gate->SetOutput(syncPipe->CreateInputPort());
    syncPipe->SetOutput(preFilter);
    // Drops the sink of an earlier Build, so that GetMonitorSink is empty when the setting has
    // been turned off since.
    m_MonitorSink.reset();
    if (ReadBoolSetting(K::MultiMedia_AudioPlaybackSenderAudio, false)) {
        const auto distribution = m_Factory->CreateDistributionPipe();
        preFilter->SetOutput(distribution->CreateInputPort());
        const auto forwarder = std::make_shared<MultimediaPipeline::ForwardingFilter>();
        m_MonitorSink = AudioSinkFilter::Create(m_Factory->CreateClock(),
                                                AudioFrameMonoPCMInt16::MonoType(kSampleRate, kFrameSamples));
        // The distribution feeds two branches. The forwarder carries the frames on to the output
        // pipe, so the sender graph connects to the same place with or without the monitor sink.
        distribution->AddFilter(forwarder);
        distribution->AddFilter(m_MonitorSink);
        forwarder->SetOutput(m_OutputPipe->CreateInputPort());
        m_MonitorSink->SetActive(true);
        m_MonitorSink->SetDevices(AudioDeviceIdentifier::DefaultOutputDevice(), m_Input);
        m_MonitorSink->SetVolume(7);
        m_MonitorSink->SetPlaying(true);
        // Held as shared_ptr<void>, which still destroys the object as its real type, for as long
        // as the Chain lives.
        chain->keep.push_back(distribution);
    } else {
        preFilter->SetOutput(m_OutputPipe->CreateInputPort());
    }
    m_Chain = chain;

    m_Unit = AudioUnitImpl::getInstance();
    m_Unit->SetFormat(AudioFormat{kSampleRate, 16, 1, AudioFormat::kKindDefault});
    // In bytes: 320 samples of 2 bytes are 640, which is 20 ms at 16 kHz.
    m_Unit->SetFrameSize(kFrameSamples * 2);
    m_Unit->SetInputDevice(m_Input);
    m_Unit->SetOutputDevice(m_Output);
    // The unit is a shared instance that can outlive this pipeline. Its handler therefore captures
    // neither this nor a strong pointer: once the Chain is gone, lock() gives null and the frame
    // is ignored. While a frame is being handled, the locked pointer keeps the Chain alive even if
    // the pipeline is destroyed meanwhile.
    const std::weak_ptr<Chain> weakChain = chain;
    m_Unit->SetCaptureHandler([weakChain](const std::shared_ptr<AudioFrameMonoPCMInt16>& frame) {
        if (const std::shared_ptr<Chain> live = weakChain.lock())
            OnCapture(*live, frame);
    });
    // Also in bytes: 3 × 320 × 2 = 1920, or 60 ms of sound.
    m_Unit->InitCaptureRing(kCaptureRingFrames * kFrameSamples * 2);
    m_Built = true;
    RD_LOG(Info, boost::wformat(L"%sBuilding pipeline finished") % m_LogPrefix);
    return true;
}

void VoiceSenderAudioPipeline::OnCapture(Chain& chain, const std::shared_ptr<AudioFrameMonoPCMInt16>& frame)
{
    if (!chain.active.load(std::memory_order_acquire) || !frame)
        return;
    // State 1 marks a frame that holds data; the mixer on the receiving side skips frames with
    // another state. It is set before Push because the graph reads the frame from there on.
    frame->SetFrameState(1);
    chain.capturePort->Push(frame);
}

void VoiceSenderAudioPipeline::Start()
{
    RD_LOG(Info, boost::wformat(L"%sStart") % m_LogPrefix);
    if (!m_Built)
        return;
    // Opened before the input starts, so that the first captured frame is not dropped.
    m_Chain->active = true;
    m_Unit->StartInput();
    m_Started = true;
}

void VoiceSenderAudioPipeline::Stop()
{
    RD_LOG(Info, boost::wformat(L"%sStop") % m_LogPrefix);
    if (m_Chain)
        m_Chain->active = false;
    // The unit is stopped just when this pipeline started it, which makes a second Stop, or one
    // before Build, harmless to the shared unit.
    if (m_Started && m_Unit)
        m_Unit->StopInput();
    m_Started = false;
}

void VoiceSenderAudioPipeline::Shutdown()
{
    Stop();
    RD_LOG(Info, boost::wformat(L"%sDestroyed") % m_LogPrefix);
    // Start does nothing from here until the next Build. The Chain and the unit pointer stay, so
    // the level indicators still answer.
    m_Built = false;
}

void VoiceSenderAudioPipeline::SetAgcLevel(int level)
{
    // Without a Chain the level is dropped, not remembered: callers set it after Build, and again
    // after each further Build.
    if (m_Chain)
        m_Chain->preprocessor->SetAgcLevel(level);
}

void VoiceSenderAudioPipeline::ConnectAgcLevelObserver(const std::function<void(int)>& observer)
{
    if (m_Chain)
        m_Chain->preprocessor->ConnectAgcLevelObserver(observer);
}

void VoiceSenderAudioPipeline::SetPlaybackDataSupplier(const std::weak_ptr<MultimediaPipeline::IDataSupplier>& supplier)
{
    m_PlaybackSupplier = supplier;
}

float VoiceSenderAudioPipeline::GetNoiseGateThresholdIndicator() const
{
    // Reads 0 until the first Build.
    return m_Chain ? m_Chain->gate->GetThresholdMeterLevel() : 0.0f;
}

float VoiceSenderAudioPipeline::GetInputLevelIndicator() const
{
    return m_Chain ? m_Chain->gate->GetInputMeterLevel() : 0.0f;
}

} // namespace rdmultimedia
