/*
 * Routes players to one hub per audio format and passes device changes on. A registration finds or
 * makes the hub in m_hubs; start, stop and removal go through the hubs without knowing which of
 * them holds the player. m_hubLock guards the map: methods copy shared pointers out under it and
 * make the calls that may wait for a queue after releasing it. SetAudioDevices announces the new
 * pair, moves hubs of the given usage, then hands the pair to the voice sender.
 */
#include "media/audio/CAudioDriver.h"

#include "media/AudioConferenceHolder.h"
#include "media/VoiceSender.h"
#include "media/audio/CAudioDataHub.h"

#include <vector>

namespace rdmultimedia {

namespace {

std::mutex& DriverInstanceLock()
{
    static std::mutex lock;
    return lock;
}

// Weak, so the driver lives only as long as a caller keeps its shared pointer; once the last one
// goes, the next getInstance builds a new driver with no hubs.
std::weak_ptr<CAudioDriver>& DriverInstance()
{
    static std::weak_ptr<CAudioDriver> instance;
    return instance;
}

} // namespace

std::shared_ptr<CAudioDriver> CAudioDriver::getInstance()
{
    if (auto driver = DriverInstance().lock())
        return driver;
    const std::lock_guard<std::mutex> lock(DriverInstanceLock());
    // Asked again under the lock: another thread may have made the driver since the first look,
    // and a second one would split the players over two hub maps.
    if (auto driver = DriverInstance().lock())
        return driver;
    std::shared_ptr<CAudioDriver> driver(new CAudioDriver());
    driver->StartUp();
    DriverInstance() = driver;
    return driver;
}

CAudioDriver::CAudioDriver() = default;

CAudioDriver::~CAudioDriver()
{
    ShutDown();
    // Declared outside the locked block, so that hubs released with the map are destroyed after
    // m_hubLock is free again.
    std::map<AudioFormat, std::shared_ptr<CAudioDataHub>> hubs;
    {
        const std::lock_guard<std::mutex> lock(m_hubLock);
        hubs.swap(m_hubs);
    }
}

void CAudioDriver::StartUp()
{
    const std::lock_guard<std::mutex> lock(m_stateLock);
}

void CAudioDriver::ShutDown()
{
    const std::lock_guard<std::mutex> lock(m_stateLock);
}

bool CAudioDriver::AddPlaybackInstance(IAudioPlaybackInstance* instance, const AudioFormat& format,
                                       std::size_t blockBytes, AudioDeviceIdentifier& device)
{
    // Written back through the reference before the usage is checked, so the caller sees the
    // replacement even when the registration then fails.
    if (device == AudioDeviceIdentifier::UnknownDevice())
        device = AudioDeviceIdentifier::DefaultOutputDevice();
    if (format.kind == 0)
        return false;
    std::shared_ptr<CAudioDataHub> hub;
    {
        const std::lock_guard<std::mutex> lock(m_hubLock);
        std::shared_ptr<CAudioDataHub>& entry = m_hubs[format];
        if (!entry)
            entry = std::make_shared<CAudioDataHub>(format);
        // The copy keeps the hub alive past the unlock, and AddInstance, which may open a queue,
        // runs without the map's lock.
        hub = entry;
    }
    return hub->AddInstance(device, instance, format, blockBytes);
}

void CAudioDriver::RemovePlaybackInstance(IAudioPlaybackInstance* instance)
{
    std::vector<std::shared_ptr<CAudioDataHub>> hubs;
    {
        const std::lock_guard<std::mutex> lock(m_hubLock);
        for (auto it = m_hubs.begin(); it != m_hubs.end();) {
            // Copied before a possible erase: this may become the last reference, and the hub must
            // still exist for RemoveInstance below.
            hubs.push_back(it->second);
            // A hub whose pull runs on this thread stays: dropping it here would free it under its
            // own pull.
            const bool last = it->second->IsOnlyInstance(instance) && !it->second->InOwnPull();
            it = last ? m_hubs.erase(it) : std::next(it);
        }
    }
    for (const auto& hub : hubs)
        hub->RemoveInstance(instance);
}

// The hubs are called without the map's lock: starting or stopping a queue waits for its pull,
// and an instance inside a pull may call the driver.
std::vector<std::shared_ptr<CAudioDataHub>> CAudioDriver::Hubs() const
{
    std::vector<std::shared_ptr<CAudioDataHub>> hubs;
    const std::lock_guard<std::mutex> lock(m_hubLock);
    for (const auto& [format, hub] : m_hubs)
        hubs.push_back(hub);
    return hubs;
}

void CAudioDriver::StartPlaybackInstance(IAudioPlaybackInstance* instance)
{
    // The driver keeps no record of a player's formats, so each hub in the copy is told; one added
    // after the copy was taken is not reached.
    for (const auto& hub : Hubs())
        hub->StartInstance(instance);
}

void CAudioDriver::StopPlaybackInstance(IAudioPlaybackInstance* instance)
{
    for (const auto& hub : Hubs())
        hub->StopInstance(instance);
}

void CAudioDriver::SetAudioDevices(const AudioDeviceIdentifier& input, const AudioDeviceIdentifier& output, int usage)
{
    // Slots run before any hub has moved and with none of the driver's locks held here, so a slot
    // may call back into the driver.
    m_devicesChanged(output, input);
    std::vector<std::shared_ptr<CAudioDataHub>> taken;
    bool changed;
    {
        const std::lock_guard<std::mutex> lock(m_hubLock);
        bool outputDiffers = m_hubs.empty();
        bool inputDiffers = m_hubs.empty();
        for (const auto& [format, hub] : m_hubs) {
            if (int(format.kind) != usage)
                continue;
            // Both flags carry over from hub to hub: after one hub that differs, later hubs of
            // this usage are taken too, even if their own devices match.
            outputDiffers = outputDiffers || !(hub->GetOutputDevice() == output);
            inputDiffers = inputDiffers || !(hub->GetInputDevice() == input);
            if (outputDiffers || inputDiffers)
                taken.push_back(hub);
        }
        changed = !taken.empty() || m_hubs.empty();
    }
    for (const auto& hub : taken)
        hub->ChangeOutputDevice(output);
    for (const auto& hub : taken)
        hub->SetInputDevice(input);
    // A new microphone reaches capture even when only remote audio has hubs: no hub of voice
    // would ever be taken then, and the voice sender would keep capturing from the old one.
    if (!changed && usage != int(AudioFormat::kKindDefault))
        return;
    VoiceSenderDevices forward;
    {
        const std::lock_guard<std::mutex> lock(m_forwardLock);
        // Copied so that the call runs unlocked; the function may then itself call
        // SetVoiceSenderDevices.
        forward = m_voiceSenderDevices;
    }
    if (forward) {
        forward(input, output);
        return;
    }
    if (const std::shared_ptr<VoiceSender> sender = AudioConferenceHolder::GetVoiceSenderIfExists())
        sender->SetAudioDevices(input, output);
}

boost::signals2::connection CAudioDriver::ConnectDevicesChanged(const DevicesChangedSignal::slot_type& slot)
{
    return m_devicesChanged.connect(slot, boost::signals2::at_back);
}

void CAudioDriver::SetVoiceSenderDevices(VoiceSenderDevices forward)
{
    const std::lock_guard<std::mutex> lock(m_forwardLock);
    // An empty function restores the default route, since SetAudioDevices tests it before calling.
    m_voiceSenderDevices = std::move(forward);
}

// The result shares ownership, so the hub stays valid for the caller even after the map drops it.
std::shared_ptr<CAudioDataHub> CAudioDriver::FindHub(const AudioFormat& format) const
{
    const std::lock_guard<std::mutex> lock(m_hubLock);
    const auto found = m_hubs.find(format);
    return found == m_hubs.end() ? nullptr : found->second;
}

std::size_t CAudioDriver::HubCount() const
{
    const std::lock_guard<std::mutex> lock(m_hubLock);
    return m_hubs.size();
}

} // namespace rdmultimedia
