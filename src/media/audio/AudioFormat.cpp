#include "media/audio/AudioFormat.h"

#include <tuple>

namespace rdmultimedia {

bool AudioFormat::operator<(const AudioFormat& other) const
{
    return std::tie(kind, sampleRate, channels, bitsPerSample) <
           std::tie(other.kind, other.sampleRate, other.channels, other.bitsPerSample);
}

AudioStreamDescription AudioFormat::ToStreamDescription() const
{
    AudioStreamDescription description;
    description.sampleRate = sampleRate;
    description.format = bitsPerSample == 16 ? AudioStreamDescription::SampleFormat::S16LE
                                             : AudioStreamDescription::SampleFormat::Unsupported;
    description.bytesPerFrame = channels * (bitsPerSample / 8);
    description.bytesPerPacket = description.bytesPerFrame;
    description.framesPerPacket = 1;
    description.channelsPerFrame = channels;
    description.bitsPerChannel = bitsPerSample;
    return description;
}

} // namespace rdmultimedia
