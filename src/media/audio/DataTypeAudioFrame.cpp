#include "media/audio/DataTypeAudioFrame.h"

#include <cmath>
#include <limits>

namespace rdmultimedia {

void DataTypeAudioFrame::SetSampleRate(uint32_t rate)
{
    m_SampleRate = rate;
    ComputeSamplesPerFrame();
}

void DataTypeAudioFrame::SetFrameDuration(double milliseconds)
{
    m_FrameDuration = milliseconds;
    ComputeSamplesPerFrame();
}

void DataTypeAudioFrame::SetSamplesPerFrameAndSampleRate(uint32_t samples, uint32_t rate)
{
    m_SamplesPerFrame = samples;
    m_SampleRate = rate;
    m_FrameDuration = rate == 0 ? 0.0 : double(uint32_t(samples * 1000u) / rate);
}

void DataTypeAudioFrame::ComputeSamplesPerFrame()
{
    m_SamplesPerFrame = 0;
    if (m_SampleRate == 0 || std::fabs(m_FrameDuration) < std::numeric_limits<double>::epsilon())
        return;
    const double product = std::floor(double(m_SampleRate) * m_FrameDuration);
    // A negative or oversized duration gives no samples rather than an undefined conversion.
    if (!(product >= 0.0 && product <= double(std::numeric_limits<uint32_t>::max())))
        return;
    m_SamplesPerFrame = uint32_t(product) / 1000u;
}

DataTypeAudioFramePCM DataTypeAudioFramePCM::FromAudioFormat(const AudioFormat& format, double frameDurationMilliseconds)
{
    DataTypeAudioFramePCM type;
    type.SetFrameDuration(frameDurationMilliseconds);
    type.SetSampleRate(format.sampleRate);
    type.bytesPerSample = format.bitsPerSample >> 3;
    type.SetChannels(format.channels);
    return type;
}

AudioFormat DataTypeAudioFramePCM::ToAudioFormat() const
{
    return AudioFormat{GetSampleRate(), bytesPerSample * 8, GetChannels(), AudioFormat::kKindDefault};
}

bool DataTypeAudioFramePCM::operator==(const DataTypeAudioFramePCM& other) const
{
    return GetSampleRate() == other.GetSampleRate() && GetFrameDuration() == other.GetFrameDuration() &&
           GetSamplesPerFrame() == other.GetSamplesPerFrame() && GetChannels() == other.GetChannels() &&
           bytesPerSample == other.bytesPerSample && firstFlag == other.firstFlag && secondFlag == other.secondFlag;
}

} // namespace rdmultimedia
