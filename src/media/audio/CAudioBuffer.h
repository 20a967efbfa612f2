// The output queue of one playback hub: a pulled 16-bit stream on one device, in the hub's
// format and block size. Five buffers circulate as in a hardware queue: each pull of the sound
// system plays the oldest one and hands it back, and it is refilled from the source and queued
// again, so a start plays five buffers of silence before the first refilled one. After every
// refill the level of the buffer (channel 0) goes to the output level listener. A queue that
// cannot be opened says why and reports "InvalidDevice" as its device.
#pragma once

#include "media/audio/AudioDeviceIdentifier.h"
#include "media/audio/AudioFormat.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rdplatform {
class IAudioStream;
class AudioConnection;
} // namespace rdplatform

namespace rdmultimedia {

class CAudioDriver;
class IAudioPlaybackInstance;

class CAudioBuffer {
public:
    static constexpr std::size_t kQueueBuffers = 5;
    static constexpr const char* kLevelNotification = "AudioDeviceOutputLevelChangedNotification";
    static constexpr const char* kLevelKey = "AudioDeviceLevelChangedKey";

    // Told the notification's name, its one key and the level (0 to 1) once per played buffer, on
    // the queue's thread: it must not block.
    using LevelListener = std::function<void(const char* notification, const char* key, float level)>;
    // The process's one listener; an empty one removes it.
    static void SetOutputLevelListener(LevelListener listener);

    // What the queue is asked to play, from the format.
    struct StreamDescription {
        double sampleRate = 0;
        uint32_t formatId = 0;    // 'lpcm'
        uint32_t formatFlags = 0; // 12: signed integer, packed, native order, interleaved
        uint32_t bytesPerPacket = 0;
        uint32_t framesPerPacket = 0;
        uint32_t bytesPerFrame = 0;
        uint32_t channelsPerFrame = 0;
        uint32_t bitsPerChannel = 0;
        uint32_t reserved = 0;
    };
    static StreamDescription DescribeStream(const AudioFormat& format);

    // The source is asked for blocks while the queue runs; it must outlive the queue or be
    // detached (DetachSource) before it goes.
    CAudioBuffer(const AudioDeviceIdentifier& device, const AudioFormat& format, std::size_t blockBytes,
                 IAudioPlaybackInstance* source);
    ~CAudioBuffer();
    CAudioBuffer(const CAudioBuffer&) = delete;
    CAudioBuffer& operator=(const CAudioBuffer&) = delete;

    // The device it plays on, or "InvalidDevice" when it could not be opened.
    const AudioDeviceIdentifier& GetDevice() const { return m_device; }
    const StreamDescription& GetStreamDescription() const { return m_description; }
    // Ignored while running or stopping. A queue that played before is disposed of and a new one
    // opened. It counts as running before the sound system's first pull; a queue that fails to
    // open or start is logged, released, and leaves it not running (false).
    bool Start();
    void Stop();
    bool IsRunning() const { return m_running.load(); }
    // Under the buffer lock: once it returns no refill reaches the source.
    void DetachSource();

    // The queue's callback: plays the oldest buffer into `samples` and refills it. Outside a run
    // (not running, or stopping) the buffer leaves circulation and silence plays.
    void Process(int16_t* samples, std::size_t bytes);
    void OutputLevelChanged(float level);

    // Buffers still circulating (five after a start).
    std::size_t CirculatingBuffers();

private:
    bool OpenQueue();
    void CloseQueue();

    // Keeps the driver while a queue plays.
    const std::shared_ptr<CAudioDriver> m_driver;
    AudioDeviceIdentifier m_device;
    const AudioFormat m_format;
    const StreamDescription m_description;
    const std::size_t m_blockBytes;

    std::mutex m_stateLock; // start, stop, the queue's replacement
    std::unique_ptr<rdplatform::IAudioStream> m_stream;
    std::unique_ptr<rdplatform::AudioConnection> m_streamEvents;
    bool m_played = false; // the open queue has been started once

    std::mutex m_bufferLock; // a refill, the buffers, the source
    IAudioPlaybackInstance* m_source;
    std::array<std::vector<int16_t>, kQueueBuffers> m_buffers;
    std::size_t m_front = 0;       // the next to play
    std::size_t m_circulating = 0; // buffers still queued
    bool m_metering = false;       // enabled for the open queue

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
};

} // namespace rdmultimedia
