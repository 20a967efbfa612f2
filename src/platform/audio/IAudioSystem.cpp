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

} // namespace rdplatform
