#include "media/audio/ProcessAudioSystem.h"

#include "core/Logging.h"
#include "gui/client/PartnerText.h"
#include "platform/audio/IAudioSystem.h"

#include <mutex>

namespace rdmultimedia {

namespace {

constexpr std::size_t kLogTextLength = 200;

std::mutex& SystemLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<rdplatform::IAudioSystem>& System()
{
    static std::shared_ptr<rdplatform::IAudioSystem> system;
    return system;
}

} // namespace

void SetProcessAudioSystem(std::shared_ptr<rdplatform::IAudioSystem> system)
{
    const std::lock_guard<std::mutex> lock(SystemLock());
    System() = std::move(system);
}

std::shared_ptr<rdplatform::IAudioSystem> GetProcessAudioSystem()
{
    const std::lock_guard<std::mutex> lock(SystemLock());
    return System();
}

std::string PlatformUidOf(const AudioDeviceIdentifier& device)
{
    if (device == AudioDeviceIdentifier::DefaultInputDevice())
        return rdplatform::kDefaultInputUid;
    if (device == AudioDeviceIdentifier::DefaultOutputDevice())
        return rdplatform::kDefaultOutputUid;
    if (device.Empty() || device == AudioDeviceIdentifier::UnknownDevice() || device == AudioDeviceIdentifier::InvalidDevice())
        return std::string();
    return device.Uid();
}

std::wstring AudioTextForLog(const std::string& text)
{
    return rdgui::PartnerText(rdhelper::Utf82WString(text), kLogTextLength);
}

} // namespace rdmultimedia
