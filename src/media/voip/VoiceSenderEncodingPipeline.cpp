/*
 * Builds the chain that turns gated mono frames into encoded packets.
 * CreateVoiceSenderEncodingPipeline picks the builder by protocol version; the builder returns the
 * head to feed, sets the tail whose output the caller connects, and leaves the codec's description
 * in the command holder. Both versions end in the same FixedRateEncoder, which compares each mono
 * frame's rate with the chain's before encoding. Version 1 puts a fusion filter and a synchronous
 * pipe in front of it, while in version 3 head and tail are the same filter.
 */
#include "media/voip/VoiceSenderEncodingPipeline.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/audio/DataTypeAudioFrame.h"
#include "media/codecs/AudioCodecFactory.h"
#include "media/codecs/AudioEncoderProcessor.h"
#include "media/codecs/IAudioCodec.h"
#include "media/pipeline/DataFusionFilter.h"
#include "media/pipeline/DelegatingFilter.h"
#include "media/pipeline/PipelineFactory.h"
#include "media/pipeline/SynchronousPipe.h"
#include "media/voip/AudioFramePCMInt16Merger.h"
#include "media/voip/VoIPV3Commands.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <any>

namespace rdmultimedia {

namespace {

namespace K = rdshared::UserSettingsKeys;

// With 20 ms frames, four to a packet make 80 ms of voice.
constexpr int kDefaultFramesPerPacket = 4;
constexpr int kDefaultMaxBitrate = 30000;
constexpr int kExpectedLossPercent = 20;

int ReadIntSetting(const wchar_t* key, int fallback)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? settings->GetInt(key) : fallback;
}

// The encoder behind a check of the frame's rate: a frame of another rate is dropped, with one
// line each time the rate turns wrong.
class FixedRateEncoder : public MultimediaPipeline::IProcessor {
public:
    FixedRateEncoder(std::shared_ptr<IAudioCodec> codec, uint32_t rate)
        : m_Encoder(std::move(codec)), m_Rate(rate)
    {
    }

    MultimediaPipeline::DataPtr Process(const MultimediaPipeline::DataPtr& item) override
    {
        // The rate can be read from mono PCM frames alone, so other items, null included, go to
        // the encoder unchecked and leave m_Refusing as it is.
        if (item && item->GetKind() == AudioFrameMonoPCMInt16::kKind) {
            const uint32_t rate = static_cast<const AudioFrameMonoPCMInt16&>(*item).GetSampleRate();
            if (rate != m_Rate) {
                // In a chain for 16000 Hz, a run of 48000 Hz frames logs one line at its first
                // frame. A 16000 Hz frame clears the flag, and the next wrong one logs again.
                if (!m_Refusing)
                    RD_LOG(rdhelper::LogLevel::Error,
                           boost::wformat(L"VoIP: Encoder for %1% Hz refuses frames of %2% Hz") % m_Rate % rate);
                m_Refusing = true;
                // An empty item in place of a packet: the frame never reaches the encoder, whose
                // state stays untouched.
                return {};
            }
            m_Refusing = false;
        }
        return m_Encoder.Process(item);
    }
    void Reset() override { m_Encoder.Reset(); }

private:
    AudioEncoderProcessor m_Encoder;
    const uint32_t m_Rate;
    bool m_Refusing = false;
};

std::shared_ptr<MultimediaPipeline::IFilter> EncoderFilter(const std::shared_ptr<IAudioCodec>& codec, uint32_t rate)
{
    return std::make_shared<MultimediaPipeline::DelegatingFilter>(std::make_shared<FixedRateEncoder>(codec, rate));
}

uint32_t CodecRate(const std::shared_ptr<IAudioCodec>& codec, uint32_t fallback)
{
    // The fallback stands in for a missing codec, a missing format and a rate of 0, so the encoder
    // filter is not built for 0 Hz.
    const AudioFormat* format = codec ? codec->GetAudioFormat() : nullptr;
    return format && format->sampleRate != 0 ? format->sampleRate : fallback;
}

} // namespace

std::shared_ptr<MultimediaPipeline::IFilter>
VoiceSenderV1EncodingPipeline::Build(std::shared_ptr<MultimediaPipeline::IFilter>& tail,
                                     const MultimediaPipeline::PipelineFactory& factory,
                                     std::shared_ptr<rdhelper::BCommand>& codecParameters)
{
    const int framesPerPacket = ReadIntSetting(rdshared::UserSettingsKeys::MultiMedia_AudioSpxFpp, kDefaultFramesPerPacket);
    // A count below 1 would merge nothing and send nothing.
    const uint32_t count = uint32_t(framesPerPacket > 0 ? framesPerPacket : 1);
    // The same count goes to the fusion filter and to the codec below, so the merged frame has the
    // length the codec was set up for. The setting is read once; a change takes effect in the next
    // chain that is built.
    auto fusion = std::make_shared<MultimediaPipeline::DataFusionFilter>(std::make_unique<AudioFramePCMInt16Merger>(), count);
    const auto pipe = factory.CreateSynchronousPipe();
    fusion->SetOutput(pipe->CreateInputPort());

    std::shared_ptr<IAudioCodec> codec;
    // std::any_cast needs the exact type, so the unsigned count is put in as an int; the codec's
    // side has to ask for that same type.
    CreateAudioCodec(codec, codecParameters, int(AudioCodecType::Speex), std::any(int(count)));
    auto encoder = EncoderFilter(codec, CodecRate(codec, 16000));
    pipe->SetOutput(encoder);
    // The caller feeds the fusion filter and connects the encoder's output; the pipe between them
    // stays internal.
    tail = encoder;
    return fusion;
}

std::shared_ptr<MultimediaPipeline::IFilter>
VoiceSenderV3EncodingPipeline::Build(const DataTypeAudioFrame& inputType, std::shared_ptr<MultimediaPipeline::IFilter>& tail,
                                     std::shared_ptr<rdhelper::BCommand>& codecParameters)
{
    // Created before the codec, which writes its description into it. A command already in the
    // holder is replaced.
    codecParameters = std::make_shared<rdhelper::BCommand>(VoIPV3::kInitCommand);
    OpusInitData init;
    // For 20 ms of mono at 16 kHz this is 320 × 1 = 320 samples.
    init.frameSize = inputType.GetSamplesPerFrame() * inputType.GetChannels();
    init.sampleRate = inputType.GetSampleRate();
    init.channels = 1;
    init.quality = uint32_t(ReadIntSetting(K::MultiMedia_AudioCodecMaxBitrate, kDefaultMaxBitrate));
    // One frame per packet, so no fusion filter is needed in front of this encoder.
    init.framesPerPacket = 1;
    init.application = OpusInitData::kApplicationVoice;
    init.inbandFec = true;

    std::shared_ptr<IAudioCodec> codec;
    CreateAudioCodec(codec, codecParameters, int(AudioCodecType::Opus), std::any(init));
    // The codec can be null after creation, hence the test. Opus adds in-band correction data when
    // it expects loss, so inbandFec above depends on this percentage being above 0.
    if (codec)
        codec->SetPacketLossPercentage(kExpectedLossPercent);
    // The check uses the input type's rate, the same one the codec was initialised with.
    auto encoder = EncoderFilter(codec, inputType.GetSampleRate());
    tail = encoder;
    return encoder;
}

std::shared_ptr<MultimediaPipeline::IFilter>
CreateVoiceSenderEncodingPipeline(int version, const DataTypeAudioFrame& inputType,
                                  std::shared_ptr<MultimediaPipeline::IFilter>& tail,
                                  const MultimediaPipeline::PipelineFactory& factory,
                                  std::shared_ptr<rdhelper::BCommand>& codecParameters)
{
    // The builders are temporaries without state; the chain lives on through the head and tail
    // pointers. Each takes just the arguments it needs: the factory goes unused for Opus, the
    // input type for Speex.
    if (version == VoIP_V3)
        return VoiceSenderV3EncodingPipeline().Build(inputType, tail, codecParameters);
    if (version == VoIP_V1)
        return VoiceSenderV1EncodingPipeline().Build(tail, factory, codecParameters);
    // The command holder is left alone here too, so callers test the head or tail before
    // connecting anything.
    return {};
}

} // namespace rdmultimedia
