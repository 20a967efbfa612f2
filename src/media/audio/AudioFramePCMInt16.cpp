/*
 * Makes interleaved PCM frames whose buffer is sized from their type, on the heap or in a cached
 * block. Clone has to copy the samples itself, as CopyFrom carries the header alone.
 */
#include "media/audio/AudioFramePCMInt16.h"

#include "media/audio/FrameBlockCache.h"

#include <cstring>

namespace rdmultimedia {

// The initialisers rely on the declaration order: type, then count, then samples.
AudioFramePCMInt16::AudioFramePCMInt16(const DataTypeAudioFramePCM& type)
    : m_Type(type), m_SampleCount(type.GetSamplesPerFrameAllChannels()), m_Samples(AllocateSamples(m_SampleCount))
{
}

std::shared_ptr<AudioFramePCMInt16> AudioFramePCMInt16::Create(const DataTypeAudioFramePCM& type)
{
    return std::allocate_shared<AudioFramePCMInt16>(FrameBlockAllocator<AudioFramePCMInt16>(), type);
}

MultimediaPipeline::Data* AudioFramePCMInt16::Clone() const
{
    auto* copy = new AudioFramePCMInt16(m_Type);
    copy->CopyFrom(*this);
    // Both buffers have the same length, since both counts come from the same type.
    std::memcpy(copy->m_Samples.get(), m_Samples.get(), m_SampleCount * sizeof(int16_t));
    return copy;
}

MultimediaPipeline::Data* AudioFramePCMInt16::CreateEmpty() const
{
    return new AudioFramePCMInt16(m_Type);
}

void AudioFramePCMInt16::CopyFrom(const MultimediaPipeline::Data& source)
{
    AudioFrame::CopyFrom(source);
}

} // namespace rdmultimedia
