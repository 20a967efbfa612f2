/*
 * Makes mono frames with two storage layouts and copies samples between them. The public
 * constructors allocate a separate sample array and keep it in m_Samples; Create puts the samples
 * behind the frame in one block and leaves m_Samples empty. In both layouts m_Data points at the
 * first sample, so copying needs no case for the layout, and only SamplesOf has to tell them
 * apart.
 */
#include "media/audio/AudioFrameMonoPCMInt16.h"

#include "media/audio/FrameBlockCache.h"

#include <algorithm>
#include <cstring>

namespace rdmultimedia {

namespace {

constexpr uint32_t kBytesPerSample = 2;

} // namespace

AudioFrameMonoPCMInt16::AudioFrameMonoPCMInt16(uint32_t sampleRate, uint32_t sampleCount)
    : m_SampleCount(sampleCount), m_Data(nullptr), m_Samples(AllocateSamples(sampleCount)),
      m_Type(MonoType(sampleRate, sampleCount))
{
    // Set here because m_Data is declared before m_Samples and so is initialised before the array
    // exists.
    m_Data = m_Samples.get();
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
    : m_SampleCount(type.GetSamplesPerFrame()), m_Data(nullptr), m_Samples(AllocateSamples(m_SampleCount)), m_Type(type)
{
    m_Data = m_Samples.get();
}

// Takes the address of the pointer, not its value: the arguments are formed before allocate_shared
// allocates, when `samples` is still null. It is read here, once the allocator has filled it in.
AudioFrameMonoPCMInt16::AudioFrameMonoPCMInt16(InBlock, const DataTypeAudioFramePCM& type, void* const* samples)
    : m_SampleCount(type.GetSamplesPerFrame()), m_Data(static_cast<int16_t*>(*samples)), m_Type(type)
{
}

SampleBuffer AudioFrameMonoPCMInt16::SamplesOf(const std::shared_ptr<const AudioFrameMonoPCMInt16>& frame)
{
    if (!frame)
        return {};
    if (frame->m_Samples)
        return SampleBuffer{frame->m_SampleCount, frame->m_Samples};
    // An aliasing pointer: it points at the samples but counts as an owner of the frame.
    return SampleBuffer{frame->m_SampleCount, std::shared_ptr<int16_t[]>(frame, frame->m_Data)};
}

std::shared_ptr<AudioFrameMonoPCMInt16> AudioFrameMonoPCMInt16::Create(uint32_t sampleRate, uint32_t sampleCount)
{
    return Create(MonoType(sampleRate, sampleCount));
}

std::shared_ptr<AudioFrameMonoPCMInt16> AudioFrameMonoPCMInt16::Create(const DataTypeAudioFramePCM& type)
{
    // The frame, its reference counts and its samples in one cached block: the allocation tells
    // the constructor where the samples start.
    void* samples = nullptr;
    return std::allocate_shared<AudioFrameMonoPCMInt16>(
        FrameBlockTailAllocator<AudioFrameMonoPCMInt16>(size_t(type.GetSamplesPerFrame()) * sizeof(int16_t), &samples),
        InBlock{}, type, &samples);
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
    // The constructor built a one-channel type; this puts back the exact type, whatever its
    // channel count.
    empty->m_Type = m_Type;
    return empty;
}

void AudioFrameMonoPCMInt16::CopyFrom(const MultimediaPipeline::Data& source)
{
    AudioFrame::CopyFrom(source);
    const auto* frame = dynamic_cast<const AudioFrameMonoPCMInt16*>(&source);
    if (!frame || frame == this)
        return;
    // A 480-sample frame copying from one of 320 takes 320 samples and zeroes the last 160; the
    // other way round it takes the first 320.
    const uint32_t copied = std::min(m_SampleCount, frame->m_SampleCount);
    std::memcpy(m_Data, frame->m_Data, copied * sizeof(int16_t));
    std::fill(m_Data + copied, m_Data + m_SampleCount, int16_t(0));
}

} // namespace rdmultimedia
