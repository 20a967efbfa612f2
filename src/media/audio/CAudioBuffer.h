// The output queue of one playback hub: a pulled 16-bit stream on one device, in the hub's
// format and block size, that asks its source for every block. A queue that cannot be opened
// says why and reports "InvalidDevice" as its device.
#pragma once

#include "media/audio/AudioDeviceIdentifier.h"
#include "media/audio/AudioFormat.h"

#include <cstddef>
#include <memory>
#include <mutex>

namespace rdplatform {
class IAudioStream;
}

namespace rdmultimedia {

class CAudioDriver;
class IAudioPlaybackInstance;

class CAudioBuffer {
public:
    // The source is asked for blocks while the queue runs; it must outlive the queue or be
    // detached (DetachSource) before it goes.
    CAudioBuffer(const AudioDeviceIdentifier& device, const AudioFormat& format, std::size_t blockBytes,
                 IAudioPlaybackInstance* source);
    ~CAudioBuffer();
    CAudioBuffer(const CAudioBuffer&) = delete;
    CAudioBuffer& operator=(const CAudioBuffer&) = delete;

    // The device it plays on, or "InvalidDevice" when it could not be opened.
    const AudioDeviceIdentifier& GetDevice() const { return m_device; }
    bool Start();
    void Stop();
    bool IsRunning() const { return m_running; }
    void DetachSource();

private:
    void Pull(int16_t* samples, std::size_t bytes);

    // Keeps the driver while a queue plays.
    const std::shared_ptr<CAudioDriver> m_driver;
    AudioDeviceIdentifier m_device;
    const AudioFormat m_format;
    std::mutex m_sourceLock;
    IAudioPlaybackInstance* m_source;
    std::unique_ptr<rdplatform::IAudioStream> m_stream;
    bool m_running = false;
};

} // namespace rdmultimedia
