#include "media/audio/AudioFrameMonoPCMInt16.h"

#include "media/audio/FrameBlockCache.h"

#include <algorithm>
#include <cstring>

namespace rdmultimedia {

namespace {

constexpr uint32_t kBytesPerSample = 2;

} // namespace

AudioFrameMonoPCMInt16::AudioFrameMonoPCMInt16(uint32_t sampleRate, uint32_t sampleCount)
    : m_SampleCount(sampleCount), m_Samples(AllocateSamples(sampleCount)), m_Type(MonoType(sampleRate, sampleCount))
{
}

DataTypeAudioFramePCM AudioFrameMonoPCMInt16::MonoType(uint32_t sampleRate, uint32_t sampleCount)
{
    DataTypeAudioFramePCM type;
    type.SetSamplesPerFrameAndSampleRate(sampleCount, sampleRate);
    type.SetChannels(1);
    type.SetBytesPerSample(kBytesPerSample);
    return type;
}

AudioFrameMonoPCMInt16::AudioFrameMonoPCMInt16(const DataTypeAudioFramePCM& type)
    : m_SampleCount(type.GetSamplesPerFrame()), m_Samples(AllocateSamples(m_SampleCount)), m_Type(type)
{
}

std::shared_ptr<AudioFrameMonoPCMInt16> AudioFrameMonoPCMInt16::Create(uint32_t sampleRate, uint32_t sampleCount)
{
    return std::allocate_shared<AudioFrameMonoPCMInt16>(FrameBlockAllocator<AudioFrameMonoPCMInt16>(), sampleRate,
                                                        sampleCount);
}

std::shared_ptr<AudioFrameMonoPCMInt16> AudioFrameMonoPCMInt16::Create(const DataTypeAudioFramePCM& type)
{
    return std::allocate_shared<AudioFrameMonoPCMInt16>(FrameBlockAllocator<AudioFrameMonoPCMInt16>(), type);
}

MultimediaPipeline::Data* AudioFrameMonoPCMInt16::Clone() const
{
    auto* copy = new AudioFrameMonoPCMInt16(GetSampleRate(), m_SampleCount);
    copy->CopyFrom(*this);
    return copy;
}

MultimediaPipeline::Data* AudioFrameMonoPCMInt16::CreateEmpty() const
{
    auto* empty = new AudioFrameMonoPCMInt16(GetSampleRate(), m_Type.GetSamplesPerFrame());
    empty->m_Type = m_Type;
    return empty;
}

void AudioFrameMonoPCMInt16::CopyFrom(const MultimediaPipeline::Data& source)
{
    AudioFrame::CopyFrom(source);
    const auto* frame = dynamic_cast<const AudioFrameMonoPCMInt16*>(&source);
    if (!frame || frame == this)
        return;
    const uint32_t copied = std::min(m_SampleCount, frame->m_SampleCount);
    std::memcpy(m_Samples.get(), frame->m_Samples.get(), copied * sizeof(int16_t));
    std::fill(m_Samples.get() + copied, m_Samples.get() + m_SampleCount, int16_t(0));
}

} // namespace rdmultimedia
