/*
 * Turns one participant's encoded packets into playback frames by chaining a pipe, a jitter
 * buffer, a second pipe and a decoder, with a third pipe and a splitter behind them when a packet
 * spans several frames. Build checks its inputs before it creates the first part, so a failed
 * build leaves the part pointers null, and the later methods test for that. Audio runs from the
 * input port towards the mixer, while ticks run the other way, from the playback clock back to the
 * jitter buffer. AddToMixer joins the end of the chain to a mixer port and keeps that port for
 * RemoveFromMixer.
 */
#include "media/voip/VoiceReceiverChannelPipeline.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/AudioDecoderProcessor.h"
#include "media/codecs/IAudioCodec.h"
#include "media/pipeline/AudioJitterBufferFilter.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/DataSplitterFilter.h"
#include "media/pipeline/DelegatingFilter.h"
#include "media/pipeline/FusionPipe.h"
#include "media/pipeline/PipelineFactory.h"

#include <boost/format.hpp>

namespace rdmultimedia {

std::shared_ptr<VoiceReceiverChannelPipeline> VoiceReceiverChannelPipeline::Create(
    const std::shared_ptr<rdhelper::BCommand>& description, unsigned long packetMs, const DataTypeAudioFramePCM& output,
    const std::shared_ptr<MultimediaPipeline::Clock>& clock,
    const std::shared_ptr<MultimediaPipeline::PipelineFactory>& factory, const std::wstring& prefix)
{
    auto pipeline = std::make_shared<VoiceReceiverChannelPipeline>(prefix);
    pipeline->Build(description, packetMs, output, clock, factory);
    return pipeline;
}

VoiceReceiverChannelParts::MakePipeline VoiceReceiverChannelPipeline::Maker()
{
    // The lambda captures nothing, so it can outlive whoever asked for it. A failed build still
    // comes back as a non-null pointer, so callers need IsBuilt and not a null test.
    return [](const std::shared_ptr<rdhelper::BCommand>& description, unsigned long packetMs,
              const DataTypeAudioFramePCM& output, const std::shared_ptr<MultimediaPipeline::Clock>& clock,
              const std::shared_ptr<MultimediaPipeline::PipelineFactory>& factory,
              const std::wstring& prefix) -> std::shared_ptr<IVoiceReceiverChannelPipeline> {
        return Create(description, packetMs, output, clock, factory, prefix);
    };
}

VoiceReceiverChannelPipeline::VoiceReceiverChannelPipeline(const std::wstring& prefix) : m_logPrefix(prefix) {}

VoiceReceiverChannelPipeline::~VoiceReceiverChannelPipeline() = default;

void VoiceReceiverChannelPipeline::Build(const std::shared_ptr<rdhelper::BCommand>& description, unsigned long packetMs,
                                         const DataTypeAudioFramePCM& output,
                                         const std::shared_ptr<MultimediaPipeline::Clock>& clock,
                                         const std::shared_ptr<MultimediaPipeline::PipelineFactory>& factory)
{
    std::shared_ptr<IAudioCodec> decoder;
    if (description)
        CreateAudioCodecFromDescription(decoder, description);
    // A null description skips the codec factory and leaves the decoder null, so it ends in this
    // same error.
    if (!decoder || !factory || !clock) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"%sWrong Codec parameters!") % m_logPrefix);
        return;
    }
    const uint32_t frameSamples = output.GetSamplesPerFrame();
    // The product is taken in 64 bits so that a large packet length cannot wrap before the
    // division. For example, 60 ms at 48000 Hz gives 2880 samples, which is 3 frames of 960.
    const uint64_t packetSamples = uint64_t(packetMs) * output.GetSampleRate() / 1000;
    // A packet that is not a whole number of playback frames would play cut or not at all.
    if (frameSamples == 0 || packetSamples < frameSamples || packetSamples % frameSamples != 0 ||
        packetSamples / frameSamples > 16) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"%sPackets of %d ms are not whole playback frames of %d samples") % m_logPrefix %
                   packetMs % frameSamples);
        return;
    }
    // This object keeps only a weak reference, which Fits locks; the shared pointer goes to the
    // decoder processor below.
    m_codec = decoder;
    m_packetMs = packetMs;
    const auto samplesPerPacket = uint32_t(packetSamples);

    m_pipeA = factory->CreatePipe();
    m_jitter = AudioJitterBufferFilter::Create(double(packetMs));
    m_pipeB = factory->CreatePipe();
    m_decoder = std::make_shared<MultimediaPipeline::DelegatingFilter>(
        std::make_shared<AudioDecoderProcessor>(decoder, int(samplesPerPacket)));
    m_input = m_pipeA->CreateInputPort();
    m_pipeA->SetOutput(m_jitter);
    m_jitter->SetOutput(m_pipeB->CreateInputPort());
    m_pipeB->SetOutput(m_decoder);
    // With one frame per packet, one playback tick asks for exactly one packet, so the playback
    // clock can drive the jitter buffer directly.
    if (samplesPerPacket == frameSamples) {
        m_output = m_decoder;
        m_jitter->ConnectClock(clock);
    } else {
        m_parts = samplesPerPacket / frameSamples;
        m_splitterFilter = MultimediaPipeline::DataSplitterFilter::Create(m_parts);
        m_splitterFilter->SetSplitter(m_splitter);
        m_pipeC = factory->CreatePipe();
        m_decoder->SetOutput(m_pipeC->CreateInputPort());
        m_pipeC->SetOutput(m_splitterFilter);
        m_output = m_splitterFilter;
        // The playback clock now ticks the splitter, and the jitter buffer hangs on the inner
        // clock instead. With 2880-sample packets and 960-sample frames, three playback ticks use
        // up one packet; on the playback clock the jitter buffer would give out packets three
        // times too fast.
        m_splitterFilter->ConnectClock(clock);
        m_innerClock = factory->CreateClock();
        m_splitterFilter->SetClock(m_innerClock);
        m_jitter->ConnectClock(m_innerClock);
    }
    // Set last and only here, so each early return above leaves IsBuilt false.
    m_built = true;
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%sBuilding pipeline finished") % m_logPrefix);
}

bool VoiceReceiverChannelPipeline::Fits(const std::shared_ptr<rdhelper::BCommand>& description,
                                        unsigned long packetMs) const
{
    // After a failed build the weak pointer is empty, so the answer is false for any description.
    const auto codec = m_codec.lock();
    return codec && description && codec->IsSameConfiguration(description) && packetMs == m_packetMs;
}

void VoiceReceiverChannelPipeline::SetName(const std::wstring& name)
{
    if (m_jitter)
        m_jitter->SetTraceName(name);
}

void VoiceReceiverChannelPipeline::SetLogPrefix(const std::wstring& prefix, const std::wstring& description)
{
    // The prefix is stored even without a jitter buffer, because this object's own log lines use
    // it too.
    m_logPrefix = prefix;
    if (m_jitter)
        m_jitter->SetLogPrefix(prefix, description);
}

void VoiceReceiverChannelPipeline::SetDataStreamInfoQuery(DataStreamInfoQuery query)
{
    if (!m_jitter)
        return;
    // An empty query clears the provider; wrapped in the lambda below, it would throw when called.
    if (!query) {
        m_jitter->SetBehaviourFlagsProvider({});
        return;
    }
    // The query runs anew each time the flags are asked for, so a change in the stream's transport
    // shows without a rebuild. Lossless sets bit 0 and ordered sets bit 8: both together give
    // 0x101, neither gives 0.
    m_jitter->SetBehaviourFlagsProvider([query = std::move(query)]() -> unsigned int {
        const MultimediaPipeline::DataStreamInfo info = query();
        return (info.lossless ? 1u : 0u) | (info.ordered ? 0x100u : 0u);
    });
}

void VoiceReceiverChannelPipeline::AddToMixer(MultimediaPipeline::FusionPipe& mixer)
{
    if (!m_output)
        return;
    const auto input = mixer.CreateInputPort();
    m_output->SetOutput(input);
    m_mixerInput = input;
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%sAdded to mixer") % m_logPrefix);
}

void VoiceReceiverChannelPipeline::RemoveFromMixer(MultimediaPipeline::FusionPipe& mixer)
{
    if (!m_mixerInput)
        return;
    // The end marker goes in before the port is removed, so it queues behind the audio already
    // pushed.
    m_mixerInput->Push(std::make_shared<MultimediaPipeline::ControlDataEndOfStream>());
    mixer.RemoveInputPort(m_mixerInput);
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"%sRemoved from mixer") % m_logPrefix);
}

} // namespace rdmultimedia
