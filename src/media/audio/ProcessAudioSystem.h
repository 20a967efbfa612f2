// The sound system of the process: the one the audio unit, the playback hubs and the device
// models open their streams on. The program installs its back end at start (PulseAudio, or the
// file back end on a machine without a sound server); tests install the fake. Nothing installed
// means no sound: opening fails and the callers say so.
#pragma once

#include "media/audio/AudioDeviceIdentifier.h"

#include <memory>
#include <string>

namespace rdplatform {
class IAudioSystem;
}

namespace rdmultimedia {

void SetProcessAudioSystem(std::shared_ptr<rdplatform::IAudioSystem> system);
std::shared_ptr<rdplatform::IAudioSystem> GetProcessAudioSystem();

// The platform's UID for an identifier: the defaults' markers become the system's default UIDs;
// "UnknownDevice", "InvalidDevice" and an empty identifier name no device ("", which every
// back end refuses with InvalidDevice).
std::string PlatformUidOf(const AudioDeviceIdentifier& device);

// Text from the sound server, fit for a log line.
std::wstring AudioTextForLog(const std::string& text);

} // namespace rdmultimedia
