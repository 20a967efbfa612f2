/*
 * Received packets enter one chain of stages here and leave as stereo playback frames. Build joins
 * the stages with pipes from the factory: jitter buffer, decoder, an upmix for mono sources, and
 * the reframing that writes to the given output. The adapter turns packets, mute, reset and end of
 * stream into items that enter at the same place, so control items line up with the audio. Push
 * drops items while there is no entry, so a Build that stops early gives a silent player and not
 * an error.
 */
#include "media/remoteaudio/RemoteAudioPipeline.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/WallClock.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/ControlDataMuteChannel.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/IAudioCodec.h"
#include "media/pipeline/AudioJitterBufferFilter.h"
#include "media/pipeline/Clock.h"
#include "media/pipeline/DelegatingFilter.h"
#include "media/pipeline/PCMAudioDataReframeFilter.h"
#include "media/pipeline/PipeInterfaces.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/remoteaudio/AudioPCMToStereoProcessor.h"
#include "media/remoteaudio/CRemoteAudioPlayer.h"
#include "media/remoteaudio/RemoteAudioDecoderProcessor.h"

#include <boost/format.hpp>

namespace rdmultimedia {

// One such frame holds 48000 × 0.020 = 960 samples per channel, which makes 960 × 2 × 2 = 3840
// bytes.
DataTypeAudioFramePCM RemoteAudioPipeline::PlaybackOutputType()
{
    DataTypeAudioFramePCM type;
    type.SetSampleRate(48000);
    type.SetFrameDuration(20.0);
    type.SetChannels(2);
    type.SetBytesPerSample(2);
    type.SetSecondFlag(true);
    return type;
}

RemoteAudioPipeline::RemoteAudioPipeline(std::shared_ptr<MultimediaPipeline::PipelineFactory> factory,
                                         std::shared_ptr<MultimediaPipeline::Clock> clock,
                                         const DataTypeAudioFramePCM& outputType)
    : m_Factory(std::move(factory)), m_OutputType(outputType), m_Clock(std::move(clock))
{
}

RemoteAudioPipeline::~RemoteAudioPipeline()
{
    // The callback runs in the destructor body, while the stages and m_Output still exist. Build
    // stores both before its first check, so the output is released even when no stage was made.
    if (m_Output && m_Release)
        m_Release(m_Output);
}

void RemoteAudioPipeline::Build(const AudioFormat& source, const std::shared_ptr<rdhelper::BCommand>& description,
                                const std::shared_ptr<MultimediaPipeline::PipeInputPort>& output,
                                RemoteAudioPlayerConfig::ReleaseCallback release)
{
    m_Release = std::move(release);
    m_Output = output;
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"RA: Create  RemoteAudioPipeline for ch = %1%") % source.channels);
    if (description)
        CreateAudioCodecFromDescription(m_Decoder, description);
    // The sample rate is a divisor further down, so zero has to stop here. Each early return
    // leaves m_Entry as it was.
    if (!m_Decoder || !m_Factory || source.sampleRate == 0)
        return;
    const AudioFormat* codecFormat = m_Decoder->GetAudioFormat();
    // A codec that gives no format or zero channels is taken as mono, which also keeps the
    // division below from a zero divisor.
    const uint32_t codecChannels = codecFormat && codecFormat->channels ? codecFormat->channels : 1;
    // The stages after the decoder take its frames for the source's layout: a source that names
    // other channels or samples than the decoder gives would be played at the wrong pace.
    if (source.channels != codecChannels || codecChannels > 2 || source.bitsPerSample != 16) {
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"RA: RemoteAudioPipeline: source of %1% channels, %2% bits does not fit the decoder's %3% "
                              L"channels") %
                   source.channels % source.bitsPerSample % codecChannels);
        return;
    }
    const int framesPerPacket = m_Decoder->GetFramesPerPacket();
    const int frameSize = m_Decoder->GetFrameSize();
    if (framesPerPacket <= 0 || frameSize <= 0)
        return;
    // The frame size is taken as the samples of all channels together, hence the division. One
    // frame of 1920 for 2 channels gives 1 × (1920 / 2) = 960 samples, and at 48000 Hz a duration
    // of 960 × 1000 / 48000 = 20 ms.
    m_PacketSamples = uint32_t(framesPerPacket) * (uint32_t(frameSize) / codecChannels);
    m_PacketDuration = m_PacketSamples * 1000.0 / source.sampleRate;

    auto jitter = AudioJitterBufferFilter::Create(m_PacketDuration);
    jitter->SetLogPrefix(L"RA:", L"ConversionPipeline");
    jitter->SetTraceName(L"RA - Conversion");

    // The decoder's frames carry the source's channels; one packet each.
    DataTypeAudioFramePCM decoded;
    decoded.SetSampleRate(source.sampleRate);
    decoded.SetBytesPerSample(2);
    decoded.SetChannels(codecChannels);
    decoded.SetFrameDuration(m_PacketDuration);
    auto decoder = std::make_shared<MultimediaPipeline::DelegatingFilter>(
        std::make_shared<RemoteAudioDecoderProcessor>(m_Decoder, decoded));

    DataTypeAudioFramePCM reframeInput;
    reframeInput.SetSampleRate(source.sampleRate);
    reframeInput.SetBytesPerSample(source.bitsPerSample / 8);
    reframeInput.SetFrameDuration(m_PacketDuration);
    // Two channels even for a mono source, because the upmix stage then stands between the decoder
    // and this one.
    reframeInput.SetChannels(2);
    reframeInput.SetSecondFlag(true);
    auto reframe = MultimediaPipeline::PCMAudioDataReframeFilter::Create(m_OutputType, reframeInput, *m_Factory);
    if (m_Clock)
        reframe->ConnectClock(m_Clock);

    const auto entryPipe = m_Factory->CreatePipe();
    auto entry = entryPipe->CreateInputPort();
    entryPipe->SetOutput(jitter);
    const auto decodePipe = m_Factory->CreatePipe();
    // The reframe stage was given m_Clock above, before its clock is handed to the jitter buffer
    // here; keep that order.
    jitter->ConnectClock(reframe->GetClock());
    jitter->SetOutput(decodePipe->CreateInputPort());
    decodePipe->SetOutput(decoder);
    const auto decodedPipe = m_Factory->CreatePipe();
    decoder->SetOutput(decodedPipe->CreateInputPort());
    if (source.channels == 1) {
        DataTypeAudioFramePCM stereoType = m_OutputType;
        // The upmix comes before the reframing, so its frames still last one packet and not the 20
        // ms of the output.
        stereoType.SetFrameDuration(m_PacketDuration);
        auto stereo = std::make_shared<MultimediaPipeline::DelegatingFilter>(
            std::make_shared<AudioPCMToStereoProcessor>(stereoType));
        const auto stereoPipe = m_Factory->CreatePipe();
        decodedPipe->SetOutput(stereo);
        stereo->SetOutput(stereoPipe->CreateInputPort());
        stereoPipe->SetOutput(reframe);
        m_Stereo = true;
    } else {
        decodedPipe->SetOutput(reframe);
    }
    reframe->SetOutput(output);
    // Set last, so that Build opens the entry once the whole chain down to the output is
    // connected.
    m_Entry = std::move(entry);
}

void RemoteAudioPipeline::Push(const MultimediaPipeline::DataPtr& item)
{
    if (m_Entry)
        m_Entry->Push(item);
}

bool RemoteAudioPipeline::IsSameCodec(const std::shared_ptr<rdhelper::BCommand>& description) const
{
    return m_Decoder && description && m_Decoder->IsSameConfiguration(description);
}

RemoteAudioReceiverToPipelineAdapter::RemoteAudioReceiverToPipelineAdapter(std::unique_ptr<RemoteAudioPipeline> pipeline,
                                                                           const AudioFormat& format)
    : m_Pipeline(std::move(pipeline)), m_Format(format)
{
}

RemoteAudioReceiverToPipelineAdapter::~RemoteAudioReceiverToPipelineAdapter()
{
    // m_Pipeline is a member and outlives this body, so the end marker can still pass through it.
    // It carries the number of the last packet, or 0 if none came.
    auto end = std::make_shared<MultimediaPipeline::ControlDataEndOfStream>();
    end->SetSequenceNumber(int32_t(m_LastPacketNumber));
    m_Pipeline->Push(end);
}

void RemoteAudioReceiverToPipelineAdapter::SetPlaying(bool active)
{
    // Going inactive pushes a mute item numbered as the last packet; going active pushes nothing.
    if (!active)
        m_Pipeline->Push(std::make_shared<ControlDataMuteChannel>(int32_t(m_LastPacketNumber)));
}

void RemoteAudioReceiverToPipelineAdapter::AddPacket(const rdhelper::ByteArrayTuple& payload, uint32_t packetNumber)
{
    auto frame = AudioFrameEncoded::Create();
    frame->SetEncodedData(payload);
    // The cast keeps the 32 bits: packet 4294967295 becomes -1.
    frame->SetSequenceNumber(int32_t(packetNumber));
    frame->SetTimestamp(rdhelper::GetTimeOfDayMicroseconds());
    m_Pipeline->Push(frame);
    m_LastPacketNumber = packetNumber;
}

bool RemoteAudioReceiverToPipelineAdapter::NeedsRecreation(const AudioFormat& format,
                                                        const std::shared_ptr<rdhelper::BCommand>& description)
{
    if (!(format == m_Format))
        return true;
    // IsSameCodec is false without a decoder or a description, so a player whose Build made no
    // decoder asks to be replaced.
    return !m_Pipeline->IsSameCodec(description);
}

void RemoteAudioReceiverToPipelineAdapter::ResetStream()
{
    m_Pipeline->Push(std::make_shared<MultimediaPipeline::ControlDataReset>(true));
}

std::shared_ptr<IRemoteAudioPlayer> CreateRemoteAudioPlayer(const RemoteAudioPlayerConfig& config, const AudioFormat& source,
                                                            const std::shared_ptr<rdhelper::BCommand>& description)
{
    if (!config.factory)
        return std::make_shared<CRemoteAudioPlayer>(source, description);
    auto pipeline = std::make_unique<RemoteAudioPipeline>(config.factory, config.clock,
                                                          RemoteAudioPipeline::PlaybackOutputType());
    // outputProvider has to be set whenever factory is: calling an empty std::function throws
    // std::bad_function_call. releaseCallback may be empty, as the pipeline's destructor tests it.
    const std::shared_ptr<MultimediaPipeline::PipeInputPort> output = config.outputProvider();
    pipeline->Build(source, description, output, config.releaseCallback);
    return std::make_shared<RemoteAudioReceiverToPipelineAdapter>(std::move(pipeline), source);
}

} // namespace rdmultimedia
