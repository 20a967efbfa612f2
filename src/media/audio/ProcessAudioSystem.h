// The sound system the audio unit, the playback hubs and the device models open their streams
// on: the platform's choice for the process (PulseAudio, or the file back end without files where
// no sound server answers; tests put the fake in place), with the one line that says there is no
// sound written the first time it is asked for.
#pragma once

#include "media/audio/AudioDeviceIdentifier.h"

#include <memory>
#include <string>

namespace rdplatform {
class IAudioSystem;
}

namespace rdmultimedia {

std::shared_ptr<rdplatform::IAudioSystem> GetProcessAudioSystem();

// The platform's UID for an identifier: the defaults' markers become the system's default UIDs;
// "UnknownDevice", "InvalidDevice" and an empty identifier name no device ("", which every
// back end refuses with InvalidDevice).
std::string PlatformUidOf(const AudioDeviceIdentifier& device);

// Text from the sound server, fit for a log line.
std::wstring AudioTextForLog(const std::string& text);

} // namespace rdmultimedia
