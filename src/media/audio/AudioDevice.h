// The interface's model of the sound devices of one direction: the list (the standard device
// first), the device the user chose (kept in the user defaults under the direction's key), its
// volume, mute state and level. The preferences pane and the session's audio widget bind to it.
// It follows the sound system's device events: the list is reloaded as devices come and go (or
// the server comes back), and a chosen device that vanished gives way to the standard one.
// Lives on the main thread; events reach it through the poster it was given.
#pragma once

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdplatform {
class IAudioSystem;
class UserDefaults;
class AudioConnection;
class IAudioStream;
} // namespace rdplatform

namespace rdmultimedia {

class AudioDevice : public std::enable_shared_from_this<AudioDevice> {
public:
    static constexpr const char* kRecordingDefaultsKey = "MultiMedia\\RecordingDeviceMac";
    static constexpr const char* kPlaybackDefaultsKey = "MultiMedia\\PlayDeviceMac";
    static constexpr const char* kInputLevelNotification = "AudioDeviceInputLevelChangedNotification";
    static constexpr const char* kOutputLevelNotification = "AudioDeviceOutputLevelChangedNotification";

    enum class Scope { Input, Output };
    struct Entry {
        std::string deviceUUID;
        std::wstring deviceName;
        std::string audioDeviceID; // the platform device behind the entry
        bool operator==(const Entry&) const = default;
    };
    using Poster = std::function<void(std::function<void()>)>;
    // The name of what changed: "devices", "selectedDeviceUUID", "selectedDeviceVolume",
    // "selectedDeviceVolumeMute", "selectedDeviceLevel".
    using ChangedSignal = boost::signals2::signal<void(const std::string&)>;

    struct Options {
        Scope scope = Scope::Input;
        std::string defaultsName;
        bool listenToDevices = true;
        std::shared_ptr<rdplatform::IAudioSystem> system; // the process's when empty
        rdplatform::UserDefaults* defaults = nullptr;     // the standard store when null
        Poster post;                                      // runs at once when empty
    };

    static std::shared_ptr<AudioDevice> inputDevice();
    static std::shared_ptr<AudioDevice> outputDevice();
    static std::shared_ptr<AudioDevice> currentInputDevice();
    static std::shared_ptr<AudioDevice> currentOutputDevice();
    static std::shared_ptr<AudioDevice> Create(Options options);
    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    const std::vector<Entry>& devices() const { return m_devices; }
    std::vector<std::wstring> deviceNames() const;
    void reloadDevices();

    const std::string& selectedDeviceUUID() const { return m_selectedDeviceUUID; }
    std::wstring selectedDeviceName() const;
    // Stores the choice in the user defaults, which selects it.
    void setSelectedDeviceUUID(const std::string& uid);
    void setSelectedDeviceName(const std::wstring& name);
    // "DefaultInputDevice" or "DefaultOutputDevice".
    const char* defaultDeviceUUIDForDefaultHardware() const;
    std::wstring defaultDeviceName() const;
    // Of the list; empty for a device it does not hold.
    std::wstring audioDeviceNameForAudioDeviceUUID(const std::string& uid) const;
    std::string audioDeviceUUIDForAudioDeviceName(const std::wstring& name) const;

    float selectedDeviceVolume() const { return m_selectedDeviceVolume; }
    void setSelectedDeviceVolume(float volume);
    // What a device without a master volume reports for its two channels.
    void setSelectedDeviceChannels(float one, float two);
    float selectedDeviceChannelOne() const { return m_channelOne; }
    float selectedDeviceChannelTwo() const { return m_channelTwo; }
    bool selectedDeviceVolumeMute() const { return m_mute; }
    void setVolumeMute(bool mute);
    // The captured peak while the device records for itself, else the level last reported.
    float selectedDeviceLevel() const;
    void inputLevelChanged(float level);

    // Records the chosen input for its level alone, for a meter that must move while no session
    // takes the microphone; each block's peak becomes the level, read on the caller's clock (no
    // change signal comes from the sound thread). Again with another device chosen, it records
    // that one. False when the sound system refused; the reason is logged.
    bool StartLocalCapture();
    void StopLocalCapture();
    bool LocalCaptureRunning() const { return m_localCapture != nullptr; }

    bool listenToDevices() const { return m_listening; }
    void setListenToDevices(bool listen);

    boost::signals2::connection ConnectChanged(const ChangedSignal::slot_type& slot);

private:
    explicit AudioDevice(Options options);
    void Init();
    std::vector<Entry> createDeviceArray();
    void ApplyStoredSelection();
    void Select(const std::string& uid);
    void OnDevicesChanged();
    void UpdateStandardDevice();
    void Post(std::function<void()> work);
    const Entry* FindByUUID(const std::string& uid) const;
    const Entry* FindByName(const std::wstring& name) const;

    const Options m_options;
    const std::shared_ptr<rdplatform::IAudioSystem> m_system;
    rdplatform::UserDefaults& m_defaults;
    std::vector<Entry> m_devices;
    std::string m_selectedDeviceUUID;
    float m_selectedDeviceVolume = 0.0f;
    float m_channelOne = 0.0f;
    float m_channelTwo = 0.0f;
    bool m_mute = false;
    float m_level = 0.0f;
    bool m_listening = false;
    std::unique_ptr<rdplatform::AudioConnection> m_deviceEvents;
    std::unique_ptr<rdplatform::IAudioStream> m_localCapture;
    // Written on the sound thread, read on the model's.
    std::shared_ptr<std::atomic<float>> m_localLevel = std::make_shared<std::atomic<float>>(0.0f);
    uint64_t m_defaultsObserver = 0;
    ChangedSignal m_changed;
    // Posted work checks it: the model may go before its posted work runs.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace rdmultimedia
