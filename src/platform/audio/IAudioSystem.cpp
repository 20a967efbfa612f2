#include "platform/audio/IAudioSystem.h"

namespace rdplatform {

const char* AudioStatusName(AudioStatusCode code)
{
    switch (code) {
    case AudioStatusCode::Ok: return "Ok";
    case AudioStatusCode::InvalidDevice: return "InvalidDevice";
    case AudioStatusCode::InvalidFormat: return "InvalidFormat";
    case AudioStatusCode::InvalidBlockSize: return "InvalidBlockSize";
    case AudioStatusCode::NoServer: return "NoServer";
    case AudioStatusCode::ServerGone: return "ServerGone";
    case AudioStatusCode::Failed: return "Failed";
    }
    return "Unknown";
}

AudioStreamResult IAudioSystem::OpenCapture(const std::string& outputUid, const AudioFormat&, size_t, AudioMonitorHandler)
{
    return {AudioStatus::Error(AudioStatusCode::InvalidDevice, Name() + " offers no monitor of \"" + outputUid + "\""),
            nullptr};
}

} // namespace rdplatform
