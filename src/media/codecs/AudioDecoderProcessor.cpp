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

} // namespace

AudioDecoderProcessor::AudioDecoderProcessor(std::shared_ptr<IAudioCodec> codec, int samplesPerPacket, WallClock wallClock)
    : m_Codec(std::move(codec)), m_SamplesPerPacket(uint32_t(std::clamp(samplesPerPacket, 0, INT_MAX / 2))),
      m_SampleRate(DecoderSampleRateOf(m_Codec)), m_WallClock(wallClock ? std::move(wallClock) : WallClock(rdhelper::GetTimeOfDayMicroseconds))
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
    auto pcm = AudioFrameMonoPCMInt16::Create(m_SampleRate, m_SamplesPerPacket);
    int16_t* samples = pcm->SampleData();
    // What the codec leaves unwritten (a shorter packet, a refused size) is silence.
    std::fill(samples, samples + m_SamplesPerPacket, int16_t(0));
    if (item->GetKind() != AudioFrameEncoded::kKind || !m_Codec)
        return pcm;

    const auto& encoded = static_cast<const AudioFrameEncoded&>(*item);
    pcm->SetSequenceNumber(encoded.GetSequenceNumber());
    const int32_t state = encoded.GetFrameState();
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
