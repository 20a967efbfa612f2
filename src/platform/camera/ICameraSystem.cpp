/*
 * Gives each camera status a fixed word for messages, and "Unknown" for a number cast to the enum
 * without a name.
 */
#include "platform/camera/ICameraSystem.h"

namespace rdplatform {

const char* CameraStatusName(CameraStatus status)
{
    switch (status) {
    case CameraStatus::Ok:
        return "Ok";
    case CameraStatus::NotFound:
        return "NotFound";
    case CameraStatus::InUse:
        return "InUse";
    case CameraStatus::Failed:
        return "Failed";
    }
    return "Unknown";
}

} // namespace rdplatform
