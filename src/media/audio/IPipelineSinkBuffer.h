// The playback buffer at the end of a receive pipeline, as the playback sink filter drives it:
// opened on two devices, fed with 16-bit samples, sized, started and stopped; it ticks the
// pipeline's clock at the pace the device plays.
#pragma once

#include "media/audio/AudioDeviceIdentifier.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace MultimediaPipeline {
class Clock;
}

namespace rdmultimedia {

class IPipelineSinkBuffer {
public:
    using VolumeObserver = std::function<void(int32_t)>;

    virtual ~IPipelineSinkBuffer() = default;
    virtual bool Start(const AudioDeviceIdentifier& outputDevice, const AudioDeviceIdentifier& inputDevice) = 0;
    virtual uint32_t GetBufferedSamples() = 0;
    virtual int QueryState() = 0;
    virtual bool Push(const int16_t* samples, int count) = 0;
    virtual void SetClock(const std::shared_ptr<MultimediaPipeline::Clock>& clock) = 0;
    virtual int SetRunning(bool on) = 0;
    virtual void SetActive(bool active) = 0;
    virtual void SetVolume(int32_t volume) = 0;
    virtual bool TakeUnderrunFlag() = 0;
    // Bytes of the ring that takes the old one's place; what was buffered is dropped.
    virtual int ResizeBuffer(int bytes) = 0;
    virtual void SetName(const std::wstring& prefix) = 0;
    virtual void SetVolumeObserver(VolumeObserver observer) = 0;
};

} // namespace rdmultimedia
