#include "platform/audio/AudioChecks.h"

namespace rdplatform {

namespace {

AudioStatus CheckRateAndChannels(uint32_t sampleRate, uint32_t channels)
{
    if (sampleRate == 0 || sampleRate > kMaxAudioSampleRate)
        return AudioStatus::Error(AudioStatusCode::InvalidFormat, "sample rate " + std::to_string(sampleRate) + " Hz");
    if (channels == 0 || channels > kMaxAudioChannels)
        return AudioStatus::Error(AudioStatusCode::InvalidFormat, std::to_string(channels) + " channels");
    return AudioStatus::NoError();
}

} // namespace

AudioStatus CheckDuplexParameters(uint32_t sampleRate, uint32_t channels, size_t periodFrames)
{
    if (auto status = CheckRateAndChannels(sampleRate, channels); !status.Ok())
        return status;
    if (periodFrames == 0 || periodFrames > kMaxAudioPeriodFrames)
        return AudioStatus::Error(AudioStatusCode::InvalidBlockSize, "period of " + std::to_string(periodFrames) + " frames");
    return AudioStatus::NoError();
}

AudioStatus CheckQueueParameters(const AudioFormat& format, size_t blockBytes)
{
    if (auto status = CheckRateAndChannels(format.sampleRate, format.channels); !status.Ok())
        return status;
    if (format.bitsPerSample != 16)
        return AudioStatus::Error(AudioStatusCode::InvalidFormat, std::to_string(format.bitsPerSample) + "-bit samples");
    const size_t frameBytes = format.BytesPerFrame();
    if (blockBytes == 0 || (blockBytes & 7) != 0 || blockBytes % frameBytes != 0 ||
        blockBytes / frameBytes > kMaxAudioPeriodFrames)
        return AudioStatus::Error(AudioStatusCode::InvalidBlockSize, "block of " + std::to_string(blockBytes) + " bytes");
    return AudioStatus::NoError();
}

namespace {

// At most `limit` bytes, cut where a UTF-8 character starts.
void CutText(std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

} // namespace

void AddBoundedDevice(std::vector<AudioDevice>& devices, AudioDevice device)
{
    if (devices.size() >= kMaxAudioDevices || device.uid.size() > kMaxAudioDeviceText)
        return;
    CutText(device.name, kMaxAudioDeviceText);
    CutText(device.manufacturer, kMaxAudioDeviceText);
    devices.push_back(std::move(device));
}

} // namespace rdplatform
