// The process's registry of sound played through output queues: players register per audio
// format, and the players of one format share one hub and its queue. A change of the user's
// devices arrives here and is announced on the devices-changed signal (output first, then input).
// The driver enumerates nothing itself: devices come from the device model.
#pragma once

#include "media/audio/AudioDeviceIdentifier.h"
#include "media/audio/AudioFormat.h"

#include <boost/signals2/signal.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rdmultimedia {

class CAudioDataHub;
class IAudioPlaybackInstance;

class CAudioDriver {
public:
    using DevicesChangedSignal =
        boost::signals2::signal<void(const AudioDeviceIdentifier& output, const AudioDeviceIdentifier& input)>;
    // Where a new pair of devices goes beyond the hubs: by default the process's voice sender,
    // when one exists.
    using VoiceSenderDevices = std::function<void(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output)>;

    static std::shared_ptr<CAudioDriver> getInstance();
    virtual ~CAudioDriver();

    // `device` in and out: "UnknownDevice" becomes "DefaultOutputDevice". False for usage 0 and
    // when the hub cannot play on the device.
    virtual bool AddPlaybackInstance(IAudioPlaybackInstance* instance, const AudioFormat& format, std::size_t blockBytes,
                                     AudioDeviceIdentifier& device);
    virtual void RemovePlaybackInstance(IAudioPlaybackInstance* instance);
    virtual void StartPlaybackInstance(IAudioPlaybackInstance* instance);
    virtual void StopPlaybackInstance(IAudioPlaybackInstance* instance);
    void SetAudioDevices(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output, int usage);
    boost::signals2::connection ConnectDevicesChanged(const DevicesChangedSignal::slot_type& slot);
    void SetVoiceSenderDevices(VoiceSenderDevices forward);

    AudioDeviceIdentifier GetDefaultInputDevice() const { return AudioDeviceIdentifier::DefaultInputDevice(); }
    AudioDeviceIdentifier GetDefaultOutputDevice() const { return AudioDeviceIdentifier::DefaultOutputDevice(); }

    // The hub of a format, or null.
    std::shared_ptr<CAudioDataHub> FindHub(const AudioFormat& format) const;
    std::size_t HubCount() const;

private:
    CAudioDriver();
    void StartUp();
    void ShutDown();
    std::vector<std::shared_ptr<CAudioDataHub>> Hubs() const;

    std::mutex m_stateLock;
    DevicesChangedSignal m_devicesChanged;
    mutable std::mutex m_hubLock;
    std::map<AudioFormat, std::shared_ptr<CAudioDataHub>> m_hubs;
    std::mutex m_forwardLock;
    VoiceSenderDevices m_voiceSenderDevices;
};

} // namespace rdmultimedia
