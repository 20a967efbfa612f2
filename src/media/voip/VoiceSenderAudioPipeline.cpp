#include "media/voip/VoiceSenderAudioPipeline.h"

#include "core/Logging.h"
#include "media/audio/AudioFormat.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/AudioUnitImpl.h"
#include "media/audio/ProcessAudioSystem.h"
#include "media/codecs/SpeexPreprocessor.h"
#include "media/pipeline/NoiseGateHysteresis.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/PipelineFactory.h"
#include "platform/audio/IAudioSystem.h"

#include <boost/format.hpp>

namespace rdmultimedia {

using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Warning;

struct VoiceSenderAudioPipeline::Chain {
    Chain() : preprocessor(int(kSampleRate), int(kFrameSamples)), gate(std::make_shared<NoiseGateHysteresis>(kSampleRate)) {}

    // The preprocessor's state is changed by the sender's strand while the audio thread runs it.
    std::mutex preprocessorLock;
    SpeexPreprocessor preprocessor;
    const std::shared_ptr<NoiseGateHysteresis> gate;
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
    m_Input = input;
    m_Output = output;
}

bool VoiceSenderAudioPipeline::Build()
{
    RD_LOG(Info, boost::wformat(L"%sBuilding pipeline started") % m_LogPrefix);
    const std::shared_ptr<rdplatform::IAudioSystem> system = GetProcessAudioSystem();
    if (!system || !system->Resolve(PlatformUidOf(m_Input)).status.Ok() || !m_Factory) {
        RD_LOG(Warning, boost::wformat(L"%sBuilding pipeline failed") % m_LogPrefix);
        return false;
    }
    auto chain = std::make_shared<Chain>();
    chain->gate->ConnectSettings();
    m_OutputPipe = m_Factory->CreatePipe();
    chain->gate->SetOutput(m_OutputPipe->CreateInputPort());
    m_Chain = chain;

    m_Unit = AudioUnitImpl::getInstance();
    m_Unit->SetFormat(AudioFormat{kSampleRate, 16, 1, AudioFormat::kKindDefault});
    m_Unit->SetFrameSize(kFrameSamples * 2);
    m_Unit->SetInputDevice(m_Input);
    m_Unit->SetOutputDevice(m_Output);
    const std::weak_ptr<Chain> weakChain = chain;
    m_Unit->SetCaptureHandler([weakChain](const std::shared_ptr<AudioFrameMonoPCMInt16>& frame) {
        if (const std::shared_ptr<Chain> live = weakChain.lock())
            OnCapture(*live, frame);
    });
    m_Unit->InitCaptureRing(kCaptureRingFrames * kFrameSamples * 2);
    m_Built = true;
    RD_LOG(Info, boost::wformat(L"%sBuilding pipeline finished") % m_LogPrefix);
    return true;
}

void VoiceSenderAudioPipeline::OnCapture(Chain& chain, const std::shared_ptr<AudioFrameMonoPCMInt16>& frame)
{
    if (!chain.active.load(std::memory_order_acquire) || !frame)
        return;
    frame->SetFrameState(1);
    MultimediaPipeline::DataPtr item;
    {
        const std::lock_guard lock(chain.preprocessorLock);
        item = chain.preprocessor.Process(frame);
    }
    if (item)
        chain.gate->Process(item);
}

void VoiceSenderAudioPipeline::Start()
{
    RD_LOG(Info, boost::wformat(L"%sStart") % m_LogPrefix);
    if (!m_Built)
        return;
    m_Chain->active = true;
    m_Unit->StartInput();
    m_Started = true;
}

void VoiceSenderAudioPipeline::Stop()
{
    RD_LOG(Info, boost::wformat(L"%sStop") % m_LogPrefix);
    if (m_Chain)
        m_Chain->active = false;
    if (m_Started && m_Unit)
        m_Unit->StopInput();
    m_Started = false;
}

void VoiceSenderAudioPipeline::Destroy()
{
    Stop();
    RD_LOG(Info, boost::wformat(L"%sDestroyed") % m_LogPrefix);
    m_Built = false;
}

void VoiceSenderAudioPipeline::SetAgcLevel(int level)
{
    if (!m_Chain)
        return;
    const std::lock_guard lock(m_Chain->preprocessorLock);
    m_Chain->preprocessor.SetAgcLevel(level);
}

void VoiceSenderAudioPipeline::ConnectAgcLevelObserver(const std::function<void(int)>& observer)
{
    if (!m_Chain)
        return;
    const std::lock_guard lock(m_Chain->preprocessorLock);
    m_Chain->preprocessor.ConnectAgcLevelObserver(observer);
}

void VoiceSenderAudioPipeline::SetPlaybackDataSupplier(const std::weak_ptr<MultimediaPipeline::IDataSupplier>& supplier)
{
    m_PlaybackSupplier = supplier;
}

} // namespace rdmultimedia
