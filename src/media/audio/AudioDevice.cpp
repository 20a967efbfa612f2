#include "media/audio/AudioDevice.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/shell/LocalizedStrings.h"
#include "media/audio/AudioDeviceIdentifier.h"
#include "media/audio/AudioUnitImpl.h"
#include "media/audio/ProcessAudioSystem.h"
#include "platform/UserDefaults.h"
#include "platform/audio/IAudioSystem.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rdmultimedia {

namespace {

rdplatform::AudioDirection DirectionOf(AudioDevice::Scope scope)
{
    return scope == AudioDevice::Scope::Input ? rdplatform::AudioDirection::Input : rdplatform::AudioDirection::Output;
}

AudioDevice::Options OptionsFor(AudioDevice::Scope scope, bool listen)
{
    AudioDevice::Options options;
    options.scope = scope;
    options.defaultsName =
        scope == AudioDevice::Scope::Input ? AudioDevice::kRecordingDefaultsKey : AudioDevice::kPlaybackDefaultsKey;
    options.listenToDevices = listen;
    return options;
}

} // namespace

std::shared_ptr<AudioDevice> AudioDevice::inputDevice()
{
    return Create(OptionsFor(Scope::Input, true));
}

std::shared_ptr<AudioDevice> AudioDevice::outputDevice()
{
    return Create(OptionsFor(Scope::Output, true));
}

std::shared_ptr<AudioDevice> AudioDevice::currentInputDevice()
{
    return Create(OptionsFor(Scope::Input, false));
}

std::shared_ptr<AudioDevice> AudioDevice::currentOutputDevice()
{
    return Create(OptionsFor(Scope::Output, false));
}

std::shared_ptr<AudioDevice> AudioDevice::Create(Options options)
{
    std::shared_ptr<AudioDevice> model(new AudioDevice(std::move(options)));
    model->Init();
    return model;
}

AudioDevice::AudioDevice(Options options)
    : m_options(std::move(options)), m_system(m_options.system ? m_options.system : GetProcessAudioSystem()),
      m_defaults(m_options.defaults ? *m_options.defaults : rdplatform::UserDefaults::Standard())
{
}

void AudioDevice::Init()
{
    m_devices = createDeviceArray();
    setListenToDevices(m_options.listenToDevices);
    const std::weak_ptr<bool> alive = m_alive;
    const std::weak_ptr<AudioDevice> self = weak_from_this();
    m_defaultsObserver = m_defaults.AddObserver(m_options.defaultsName, [this, alive](const std::string&, const auto&) {
        Post([this, alive] {
            if (alive.lock())
                ApplyStoredSelection();
        });
    });
    ApplyStoredSelection();
}

AudioDevice::~AudioDevice()
{
    StopLocalCapture();
    *m_alive = false;
    setListenToDevices(false);
    m_defaults.RemoveObserver(m_defaultsObserver);
}

void AudioDevice::Post(std::function<void()> work)
{
    if (m_options.post)
        m_options.post(std::move(work));
    else
        work();
}

const char* AudioDevice::defaultDeviceUUIDForDefaultHardware() const
{
    return m_options.scope == Scope::Input ? "DefaultInputDevice" : "DefaultOutputDevice";
}

std::wstring AudioDevice::defaultDeviceName() const
{
    return m_devices.empty() ? std::wstring() : m_devices.front().deviceName;
}

std::vector<AudioDevice::Entry> AudioDevice::createDeviceArray()
{
    std::vector<Entry> entries;
    const bool input = m_options.scope == Scope::Input;
    Entry standard;
    standard.deviceUUID = defaultDeviceUUIDForDefaultHardware();
    standard.deviceName = ::GetLocalizedWString(input ? L"IDS_STANDARD_RECORDING_DEV" : L"IDS_STANDARD_PLAYBACK_DEV");
    if (!m_system) {
        entries.push_back(standard);
        return entries;
    }
    const rdplatform::AudioDeviceResult defaultDevice = input ? m_system->DefaultInput() : m_system->DefaultOutput();
    if (defaultDevice.status.Ok())
        standard.audioDeviceID = defaultDevice.device.uid;
    entries.push_back(standard);
    const rdplatform::AudioDeviceListResult list = m_system->Devices();
    if (!AudioUnitImpl::CheckStatus(list.status, L"IAudioSystem::Devices()"))
        return entries;
    for (const rdplatform::AudioDevice& device : list.devices) {
        if (device.direction != DirectionOf(m_options.scope) || device.uid.empty())
            continue;
        entries.push_back({device.uid, AudioTextForLog(device.name), device.uid});
    }
    return entries;
}

const AudioDevice::Entry* AudioDevice::FindByUUID(const std::string& uid) const
{
    const auto found = std::find_if(m_devices.begin(), m_devices.end(), [&](const Entry& e) { return e.deviceUUID == uid; });
    return found == m_devices.end() ? nullptr : &*found;
}

const AudioDevice::Entry* AudioDevice::FindByName(const std::wstring& name) const
{
    const auto found = std::find_if(m_devices.begin(), m_devices.end(), [&](const Entry& e) { return e.deviceName == name; });
    return found == m_devices.end() ? nullptr : &*found;
}

std::wstring AudioDevice::audioDeviceNameForAudioDeviceUUID(const std::string& uid) const
{
    const Entry* entry = FindByUUID(uid);
    return entry ? entry->deviceName : std::wstring();
}

std::string AudioDevice::audioDeviceUUIDForAudioDeviceName(const std::wstring& name) const
{
    const Entry* entry = FindByName(name);
    return entry ? entry->deviceUUID : std::string();
}

std::vector<std::wstring> AudioDevice::deviceNames() const
{
    std::vector<std::wstring> names;
    for (const Entry& entry : m_devices)
        names.push_back(entry.deviceName);
    return names;
}

std::wstring AudioDevice::selectedDeviceName() const
{
    const Entry* entry = FindByUUID(m_selectedDeviceUUID);
    return entry ? entry->deviceName : std::wstring();
}

void AudioDevice::reloadDevices()
{
    m_devices = createDeviceArray();
    m_changed("devices");
    // The chosen device went: the standard one takes its place.
    if (!FindByUUID(m_selectedDeviceUUID))
        setSelectedDeviceName(defaultDeviceName());
}

void AudioDevice::setSelectedDeviceUUID(const std::string& uid)
{
    m_defaults.SetObject(m_options.defaultsName, rdplatform::UserDefaultsValue(rdhelper::Utf8ToWString(uid)));
}

void AudioDevice::setSelectedDeviceName(const std::wstring& name)
{
    if (const Entry* entry = FindByName(name))
        Select(entry->deviceUUID);
}

// A stored UID that names no device of the list selects the standard device.
void AudioDevice::ApplyStoredSelection()
{
    const std::optional<std::wstring> stored = m_defaults.StringForKey(m_options.defaultsName);
    const std::string uid = stored ? rdhelper::WStringToUtf8(*stored) : std::string();
    Select(FindByUUID(uid) ? uid : std::string(defaultDeviceUUIDForDefaultHardware()));
}

void AudioDevice::Select(const std::string& uid)
{
    if (uid == m_selectedDeviceUUID)
        return;
    m_selectedDeviceUUID = uid;
    // The meter follows the device now chosen.
    if (m_localCapture)
        StartLocalCapture();
    m_changed("selectedDeviceUUID");
}

void AudioDevice::setSelectedDeviceVolume(float volume)
{
    if (std::fabs(volume - m_selectedDeviceVolume) < std::numeric_limits<float>::epsilon())
        return;
    m_selectedDeviceVolume = volume;
    m_channelOne = m_channelTwo = volume;
    m_changed("selectedDeviceVolume");
}

void AudioDevice::setSelectedDeviceChannels(float one, float two)
{
    m_channelOne = one;
    m_channelTwo = two;
    setSelectedDeviceVolume(std::max(one, two));
}

void AudioDevice::setVolumeMute(bool mute)
{
    if (mute == m_mute)
        return;
    m_mute = mute;
    m_changed("selectedDeviceVolumeMute");
}

float AudioDevice::selectedDeviceLevel() const
{
    return m_localCapture ? m_localLevel->load() : m_level;
}

bool AudioDevice::StartLocalCapture()
{
    StopLocalCapture();
    if (!m_system || m_options.scope != Scope::Input)
        return false;
    const Entry* entry = FindByUUID(m_selectedDeviceUUID);
    const std::string uid = entry && !entry->audioDeviceID.empty() ? entry->audioDeviceID : rdplatform::kDefaultInputUid;
    constexpr uint32_t kRate = 16000;
    constexpr size_t kPeriod = kRate / 100;
    const std::shared_ptr<std::atomic<float>> level = m_localLevel;
    level->store(0.0f);
    // The output side plays silence: the stream exists for its microphone.
    rdplatform::AudioStreamResult opened = m_system->OpenDuplex(
        uid, rdplatform::kDefaultOutputUid, kRate, 1, kPeriod,
        [level](const float* samples, size_t frames) {
            float peak = 0.0f;
            for (size_t i = 0; i < frames; ++i)
                peak = std::max(peak, std::fabs(samples[i]));
            level->store(std::min(peak, 1.0f));
        },
        [](float*, size_t) { return size_t(0); });
    if (!AudioUnitImpl::CheckStatus(opened.status, L"AudioDevice::StartLocalCapture()") || !opened.stream)
        return false;
    if (!AudioUnitImpl::CheckStatus(opened.stream->Start(), L"AudioDevice::StartLocalCapture()"))
        return false;
    m_localCapture = std::move(opened.stream);
    return true;
}

void AudioDevice::StopLocalCapture()
{
    if (!m_localCapture)
        return;
    m_localCapture->Stop();
    m_localCapture.reset();
    m_localLevel->store(0.0f);
}

void AudioDevice::inputLevelChanged(float level)
{
    m_level = level;
    m_changed("selectedDeviceLevel");
}

void AudioDevice::setListenToDevices(bool listen)
{
    if (listen == m_listening)
        return;
    m_listening = listen;
    if (!listen) {
        if (m_deviceEvents)
            m_deviceEvents->Disconnect();
        m_deviceEvents.reset();
        return;
    }
    if (!m_system)
        return;
    const std::weak_ptr<bool> alive = m_alive;
    m_deviceEvents = std::make_unique<rdplatform::AudioConnection>(
        m_system->ConnectDeviceEvents([this, alive](const rdplatform::AudioDeviceEvent& event) {
            if (!alive.lock())
                return;
            const bool defaultChanged = event.kind == rdplatform::AudioDeviceEvent::Kind::DefaultChanged;
            if (defaultChanged && event.device.direction != DirectionOf(m_options.scope))
                return;
            Post([this, alive, defaultChanged] {
                if (!alive.lock())
                    return;
                if (defaultChanged)
                    UpdateStandardDevice();
                else
                    OnDevicesChanged();
            });
        }));
}

void AudioDevice::OnDevicesChanged()
{
    reloadDevices();
}

// With the standard device chosen, the list and the volume follow the new default; a chosen
// device of its own is left alone.
void AudioDevice::UpdateStandardDevice()
{
    if (m_selectedDeviceUUID != defaultDeviceUUIDForDefaultHardware())
        return;
    reloadDevices();
    m_changed("selectedDeviceUUID");
}

boost::signals2::connection AudioDevice::ConnectChanged(const ChangedSignal::slot_type& slot)
{
    return m_changed.connect(slot);
}

} // namespace rdmultimedia
