// The playback hub of one audio format: the players of that format register with it and share
// its one output queue, on the hub's output device. The queue pulls blocks from the hub, which
// mixes what its running players give.
#pragma once

#include "media/audio/AudioDeviceIdentifier.h"
#include "media/audio/AudioFormat.h"
#include "media/audio/IAudioPlaybackInstance.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace rdmultimedia {

class CAudioBuffer;

class CAudioDataHub : public IAudioPlaybackInstance {
public:
    explicit CAudioDataHub(const AudioFormat& format);
    ~CAudioDataHub() override;

    // False for another format, a block size with any of its low three bits set, or a device
    // whose queue cannot be opened (the instance is then not registered).
    bool AddInstance(const AudioDeviceIdentifier& device, IAudioPlaybackInstance* instance, const AudioFormat& format,
                     std::size_t blockBytes);
    // Null removes every instance. The last one out stops and drops the queue.
    void RemoveInstance(IAudioPlaybackInstance* instance);
    bool IsOnlyInstance(IAudioPlaybackInstance* instance) const;
    bool HasInstance(IAudioPlaybackInstance* instance) const;
    std::size_t InstanceCount() const;
    void StartInstance(IAudioPlaybackInstance* instance);
    void StopInstance(IAudioPlaybackInstance* instance);
    AudioDeviceIdentifier GetOutputDevice() const;
    AudioDeviceIdentifier GetInputDevice() const;
    void ChangeOutputDevice(const AudioDeviceIdentifier& device);
    void SetInputDevice(const AudioDeviceIdentifier& device);
    const AudioFormat& GetFormat() const { return m_format; }
    bool HasBuffer() const;
    bool IsPlaying() const;

    // The queue's pull: the running instances' blocks, mixed. The instances run without the
    // hub's locks, so that they may start, stop or remove themselves (or one another) from inside;
    // a removal from elsewhere returns once no pull calls the instance any more.
    void FetchFrame(const AudioFetchRequest& request) override;
    // Whether this thread is inside the hub's own pull: the queue must then be left as it is.
    bool InOwnPull() const;
    void Reset() override;

private:
    struct Entry {
        IAudioPlaybackInstance* instance;
        bool running;
    };

    std::unique_ptr<CAudioBuffer> MakeBuffer(const AudioDeviceIdentifier& device);
    std::vector<Entry>::iterator Find(IAudioPlaybackInstance* instance);

    const AudioFormat m_format;
    mutable std::mutex m_lock; // instances, devices, block size
    mutable std::mutex m_bufferLock; // the queue
    std::vector<Entry> m_instances;
    AudioDeviceIdentifier m_outputDevice;
    AudioDeviceIdentifier m_inputDevice;
    std::size_t m_blockBytes = 0;
    std::unique_ptr<CAudioBuffer> m_buffer;
    std::mutex m_pullLock; // held while a pull runs the instances
    std::vector<IAudioPlaybackInstance*> m_pulled; // the pull's own, under m_pullLock
    std::vector<int16_t> m_mix; // under m_pullLock
};

} // namespace rdmultimedia
