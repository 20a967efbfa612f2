#include "media/codecs/AudioDecoderProcessor.h"

#include "core/WallClock.h"
#include "media/audio/AudioFrameEncoded.h"
#include "media/audio/AudioFrameMonoPCMInt16.h"
#include "media/codecs/IAudioCodec.h"

#include <algorithm>
#include <climits>

namespace rdmultimedia {

namespace {

constexpr int kSpeexVariant = 1;

uint32_t DecoderSampleRateOf(const std::shared_ptr<IAudioCodec>& codec)
{
    const AudioFormat* format = codec ? codec->GetAudioFormat() : nullptr;
    return format ? format->sampleRate : 0;
}

// Samples a codec writes for one decoded packet: Opus one frame of all channels, Speex its frames.
uint64_t DecodedSamplesOf(const std::shared_ptr<IAudioCodec>& codec)
{
    if (!codec)
        return 0;
    const int64_t frames = codec->GetVariant() == kSpeexVariant ? codec->GetFramesPerPacket() : 1;
    return frames > 0 && codec->GetFrameSize() > 0 ? uint64_t(frames) * uint64_t(codec->GetFrameSize()) : 0;
}

} // namespace

AudioDecoderProcessor::AudioDecoderProcessor(std::shared_ptr<IAudioCodec> codec, int samplesPerPacket, WallClock wallClock)
    : m_Codec(std::move(codec)), m_SamplesPerPacket(uint32_t(std::clamp(samplesPerPacket, 0, INT_MAX / 2))),
      m_SampleRate(DecoderSampleRateOf(m_Codec)), m_WallClock(wallClock ? std::move(wallClock) : WallClock(rdhelper::GetTimeOfDayMicroseconds)),
      m_CodecFillsFrame(m_SamplesPerPacket != 0 && DecodedSamplesOf(m_Codec) == m_SamplesPerPacket),
      m_FrameType(AudioFrameMonoPCMInt16::MonoType(m_SampleRate, m_SamplesPerPacket))
{
}

AudioDecoderProcessor::~AudioDecoderProcessor() = default;

// Opus reports 1 for a decoded packet and 0 for a failure; Speex reports the library's result, 0
// for a decoded packet and negative for a corrupt one.
bool AudioDecoderProcessor::Decoded(int result) const
{
    return m_Codec->GetVariant() == kSpeexVariant ? result >= 0 : result > 0;
}

void AudioDecoderProcessor::Conceal(int16_t* samples)
{
    const unsigned capacity = m_SamplesPerPacket * 2;
    if (!Decoded(m_Codec->Process(nullptr, samples, 0, capacity, false)))
        std::fill(samples, samples + m_SamplesPerPacket, int16_t(0));
}

MultimediaPipeline::DataPtr AudioDecoderProcessor::Process(const MultimediaPipeline::DataPtr& item)
{
    if (!item || item->GetKind() == MultimediaPipeline::DataKind::SenderStatus)
        return item;
    auto pcm = AudioFrameMonoPCMInt16::Create(m_FrameType);
    int16_t* samples = pcm->SampleData();
    const bool isEncoded = item->GetKind() == AudioFrameEncoded::kKind && m_Codec;
    const int32_t state = isEncoded ? item->GetFrameState() : 0;
    // What the codec leaves unwritten (a packet shorter than the frame, a refused size) is
    // silence, and so is a frame that holds nothing.
    if (state == 0 || !m_CodecFillsFrame)
        std::fill(samples, samples + m_SamplesPerPacket, int16_t(0));
    if (!isEncoded)
        return pcm;

    const auto& encoded = static_cast<const AudioFrameEncoded&>(*item);
    pcm->SetSequenceNumber(encoded.GetSequenceNumber());
    if (encoded.HasPlaybackTick())
        pcm->SetPlaybackTick(encoded.GetPlaybackTick());
    if (state == 0)
        return pcm;
    const unsigned capacity = m_SamplesPerPacket * 2;
    if (state == 1) {
        const rdhelper::ByteArrayTuple& bytes = encoded.GetEncodedData();
        const int length = int(std::min<uint32_t>(bytes.length, INT_MAX));
        const bool fec = (encoded.GetDecodeFromNextPacket() & 0xFF) != 0;
        if (!Decoded(m_Codec->Process(bytes.data.get(), samples, length, capacity, fec))) {
            std::fill(samples, samples + m_SamplesPerPacket, int16_t(0));
            Conceal(samples);
        }
        pcm->SetTimestamp(encoded.GetTimestamp());
    } else {
        Conceal(samples);
        pcm->SetTimestamp(m_WallClock());
    }
    pcm->SetFrameState(1);
    return pcm;
}

} // namespace rdmultimedia
