// The playback hub of one audio format: the players of that format register with it and share
// its one output queue, on the hub's output device. The queue pulls blocks from the hub, which
// mixes what its running players give (Mix); a pull that finds the players' list busy, or no
// player running, plays silence. It tells the media manager its output state (event 6, when a
// registration makes a queue) and the end of its playback (event 261 with 0, when the last
// player has left).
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
class CMediaManager;

class CAudioDataHub : public IAudioPlaybackInstance {
public:
    static constexpr uint32_t kOutputState = 9;
    // The longest block a player may ask for.
    static constexpr uint32_t kMaxBlockMilliseconds = 100;

    // Sample a mixed so far with sample b of the next player: a + b - a·b/32767, the product's
    // quotient rounded toward zero, the sum's low 16 bits taken as the result (it wraps).
    static int16_t Mix(int16_t a, int16_t b);

    explicit CAudioDataHub(const AudioFormat& format);
    ~CAudioDataHub() override;

    // False for another format, a block size with any of its low three bits set, one of more
    // than 100 ms, or a device whose queue cannot be opened (the instance is then not
    // registered). An instance registered twice stands twice in the list and is mixed twice;
    // one removal takes every entry of it out.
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
    // list's lock, so that they may start, stop or remove themselves (or one another) from inside;
    // a change from elsewhere waits until no pull runs, and a pull that finds one under way
    // plays silence rather than waiting.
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

    const AudioFormat m_format;
    // Instances, devices, block size. A change of the instances also holds m_pullLock, taken
    // first; the pull reads them under m_pullLock alone.
    mutable std::mutex m_lock;
    mutable std::mutex m_bufferLock; // the queue
    std::vector<Entry> m_instances;
    AudioDeviceIdentifier m_outputDevice;
    AudioDeviceIdentifier m_inputDevice;
    std::size_t m_blockBytes = 0;
    std::unique_ptr<CAudioBuffer> m_buffer;
    std::mutex m_pullLock; // held while a pull runs the instances, and by every change of them
    std::vector<IAudioPlaybackInstance*> m_pulled; // the pull's own, under m_pullLock; sized by AddInstance
    std::vector<int16_t> m_mix; // under m_pullLock; sized by AddInstance
    const std::shared_ptr<CMediaManager> m_mediaManager;
};

} // namespace rdmultimedia
