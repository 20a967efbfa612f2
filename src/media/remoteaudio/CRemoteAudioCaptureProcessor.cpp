#include "media/remoteaudio/CRemoteAudioCaptureProcessor.h"

#include "core/BCommand.h"
#include "media/AudioConferenceHolder.h"
#include "media/VoiceReceiver.h"
#include "media/audio/CEncodedAudioData.h"
#include "media/audio/CPCMAudioData.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/CSidechainGate.h"
#include "media/codecs/IAudioCodec.h"
#include "media/pipeline/Data.h"
#include "session/EventType.h"

#include <utility>

namespace rdmultimedia {

std::shared_ptr<CRemoteAudioCaptureProcessor> CRemoteAudioCaptureProcessor::Create(uint32_t framesPerPacket)
{
    std::shared_ptr<CRemoteAudioCaptureProcessor> processor(new CRemoteAudioCaptureProcessor(framesPerPacket));
    processor->ConnectToVoiceReceiver();
    if (const auto hub = rdshared::CEventHub::GetInstance())
        hub->RegisterEvent(rdshared::EVENT_VOICE_RECEIVER_STATE, processor);
    return processor;
}

CRemoteAudioCaptureProcessor::CRemoteAudioCaptureProcessor(uint32_t framesPerPacket) : m_framesPerPacket(framesPerPacket) {}

CRemoteAudioCaptureProcessor::~CRemoteAudioCaptureProcessor()
{
    if (const auto hub = rdshared::CEventHub::GetInstance())
        hub->TryUnregisterEvent(rdshared::EVENT_VOICE_RECEIVER_STATE, this);
}

bool CRemoteAudioCaptureProcessor::Init(uint32_t quality, std::shared_ptr<rdhelper::BCommand>& description)
{
    if (quality < kMinQuality || quality > kMaxQuality)
        return false;
    const uint32_t channels = quality <= kMaxMonoQuality ? 1 : 2;
    const uint32_t frameSize = kSamplesPerChannel * channels;
    const AudioFormat format{kSampleRate, 16, channels, AudioFormat::kKindRemoteAudio};

    OpusInitData init;
    init.frameSize = frameSize;
    init.sampleRate = kSampleRate;
    init.channels = channels;
    init.quality = quality;
    init.framesPerPacket = m_framesPerPacket;
    init.application = OpusInitData::kApplicationAudio;
    init.inbandFec = false;
    std::shared_ptr<IAudioCodec> codec;
    CreateAudioCodec(codec, description, 6, init);
    // An init command for an encoder that does not exist would have the partner wait for sound.
    if (!codec)
        return false;

    {
        const std::lock_guard<std::mutex> lock(m_sourceMutex);
        m_format = format;
        m_frameSize = frameSize;
        m_quality = quality;
        m_encodedBytes.reset(new uint8_t[frameSize * 2]);
        m_workSamples.reset(new int16_t[frameSize]);
        if (m_source) {
            m_rawBuffer = std::make_shared<CPCMAudioData>(channels, kSampleRate);
            m_gatedBuffer = std::make_shared<CPCMAudioData>(channels, kSampleRate);
            m_gateSamples.reset(new int16_t[m_rawBuffer->GetCapacity()]);
        }
        std::atomic_store(&m_codec, std::move(codec));
    }
    {
        const std::lock_guard<std::mutex> lock(m_gateMutex);
        m_gate = std::make_shared<CSidechainGate>(format, kSamplesPerChannel);
        m_gate->SetSideChain(m_sideChain.load());
    }
    m_initialized = true;
    return true;
}

void CRemoteAudioCaptureProcessor::SetSourceFactory(SourceFactory factory)
{
    const std::lock_guard<std::mutex> lock(m_sourceMutex);
    m_sourceFactory = std::move(factory);
}

void CRemoteAudioCaptureProcessor::AttachSource(std::shared_ptr<IRemoteAudioCaptureSource> source)
{
    m_source = std::move(source);
    const uint32_t channels = m_format.channels ? m_format.channels : 1;
    m_rawBuffer = std::make_shared<CPCMAudioData>(channels, kSampleRate);
    m_gatedBuffer = std::make_shared<CPCMAudioData>(channels, kSampleRate);
    m_gateSamples.reset(new int16_t[m_rawBuffer->GetCapacity()]);
    m_captureMode = m_source ? kModeCollect : kModeIdle;
}

bool CRemoteAudioCaptureProcessor::IsCaptureSupported()
{
    const std::lock_guard<std::mutex> lock(m_sourceMutex);
    if (!m_source && m_sourceFactory && m_initialized)
        AttachSource(m_sourceFactory(m_format));
    return m_source != nullptr;
}

AudioFormat CRemoteAudioCaptureProcessor::GetFormat() const
{
    const std::lock_guard<std::mutex> lock(m_sourceMutex);
    return m_format;
}

void CRemoteAudioCaptureProcessor::GateInto(CPCMAudioData& raw, CPCMAudioData& gated)
{
    std::shared_ptr<CSidechainGate> gate;
    {
        const std::lock_guard<std::mutex> lock(m_gateMutex);
        gate = m_gate;
    }
    std::shared_ptr<int16_t[]> samples;
    {
        const std::lock_guard<std::mutex> lock(m_sourceMutex);
        samples = m_gateSamples;
    }
    const uint32_t n = raw.Read(samples.get(), raw.GetAvailable());
    if (n == 0)
        return;
    if (gate)
        gate->Process(samples.get(), n);
    gated.WriteWithTimeStamp(samples.get(), n, raw.GetTimeStampBefore(0));
}

int CRemoteAudioCaptureProcessor::GetEncodedData(uint32_t maxFrames, std::shared_ptr<CEncodedAudioData>& out,
                                                 int64_t& timeStamp)
{
    out = std::make_shared<CEncodedAudioData>();
    timeStamp = 0;
    std::shared_ptr<CPCMAudioData> raw, gated;
    std::shared_ptr<IRemoteAudioCaptureSource> source;
    std::shared_ptr<int16_t[]> work;
    std::shared_ptr<uint8_t[]> encoded;
    uint32_t frameSize = 0;
    {
        const std::lock_guard<std::mutex> lock(m_sourceMutex);
        raw = m_rawBuffer;
        gated = m_gatedBuffer;
        source = m_source;
        work = m_workSamples;
        encoded = m_encodedBytes;
        frameSize = m_frameSize;
    }
    const auto codec = std::atomic_load(&m_codec);
    if (!m_initialized || !source || !raw || !gated || !codec || frameSize == 0 ||
        raw->GetChannels() * kSamplesPerChannel != frameSize)
        return kNothingReady;

    int result = 0;
    for (;;) {
        if (out->GetFrameCount() >= maxFrames)
            return result;
        if (!source->IsRunning())
            return kNothingReady;
        source->Capture(*raw);
        const uint32_t mode = m_captureMode.load();
        if (mode == kModeInactive)
            return kCaptureInactive;
        GateInto(*raw, *gated);
        while (gated->GetAvailable() >= frameSize) {
            const uint32_t read = gated->Read(work.get(), frameSize);
            const int length = codec->Process(work.get(), encoded.get(), int(read * 2), frameSize * 2, false);
            if (length > 0)
                out->Append(encoded, uint32_t(length));
            result = kNothingReady;
            if (mode == kModeIdle)
                break;
            if (out->GetFrameCount() >= maxFrames) {
                timeStamp = int64_t(gated->GetTimeStampBefore(0));
                result = kPacketReady;
                break;
            }
        }
    }
}

void CRemoteAudioCaptureProcessor::Stop()
{
    std::shared_ptr<IRemoteAudioCaptureSource> source;
    {
        const std::lock_guard<std::mutex> lock(m_sourceMutex);
        source = std::move(m_source);
        m_source.reset();
    }
    if (source) {
        source->Stop();
        m_captureMode = kModeIdle;
    }
}

void CRemoteAudioCaptureProcessor::OnPlaybackData(const std::shared_ptr<MultimediaPipeline::Data>& item)
{
    std::shared_ptr<CSidechainGate> gate;
    {
        const std::lock_guard<std::mutex> lock(m_gateMutex);
        gate = m_gate;
    }
    if (!gate || !item || item->GetKind() != MultimediaPipeline::DataKind::SenderStatus)
        return;
    const bool active = static_cast<const MultimediaPipeline::ControlDataSenderStatus&>(*item).GetStatus();
    m_sideChain = active;
    gate->SetSideChain(active);
}

void CRemoteAudioCaptureProcessor::HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>&)
{
    if (type == rdshared::EVENT_VOICE_RECEIVER_STATE)
        ConnectToVoiceReceiver();
}

void CRemoteAudioCaptureProcessor::ConnectToVoiceReceiver()
{
    const auto receiver = AudioConferenceHolder::GetVoiceReceiverIfExists();
    const std::lock_guard<std::mutex> lock(m_observerMutex);
    if (!receiver || m_observerRegistered)
        return;
    // Tied to the processor's life: the receiver may keep the observer longer.
    std::weak_ptr<CRemoteAudioCaptureProcessor> weak = weak_from_this();
    receiver->RegisterPlaybackDataObserver([weak](const MultimediaPipeline::DataPtr& item) {
        if (const auto self = weak.lock())
            self->OnPlaybackData(item);
    });
    m_observerRegistered = true;
}

} // namespace rdmultimedia
