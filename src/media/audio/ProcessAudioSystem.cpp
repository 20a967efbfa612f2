/*
 * Passes on the platform's sound system, translates device identifiers into platform UIDs and
 * prepares sound server text for the log with a length limit.
 */
#include "media/audio/ProcessAudioSystem.h"

#include "core/Logging.h"
#include "gui/client/PartnerText.h"
#include "platform/audio/AudioSystemChoice.h"
#include "platform/audio/IAudioSystem.h"

namespace rdmultimedia {

namespace {

constexpr std::size_t kLogTextLength = 200;

} // namespace

std::shared_ptr<rdplatform::IAudioSystem> GetProcessAudioSystem()
{
    std::string notice;
    std::shared_ptr<rdplatform::IAudioSystem> system = rdplatform::ProcessAudioSystem(&notice);
    // An empty notice writes no line, so a call without news leaves the log alone.
    if (!notice.empty())
        RD_LOG(rdhelper::LogLevel::Warning, AudioTextForLog(notice));
    return system;
}

std::string PlatformUidOf(const AudioDeviceIdentifier& device)
{
    // The markers are compared before Uid() is read, so a marker's own text is not handed on as a
    // device UID.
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
