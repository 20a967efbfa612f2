#include "session/ClientFeatureFlags.h"

#include "core/BaseFeatureFlags.h"
#include "session/ClientSettings.h"
#include "session/ClientSettingsKeys.h"

namespace rdclientbase {

uint32_t GetClientFeatureFlags(const ClientSettings& settings)
{
    uint32_t mask = rdhelper::GetBaseClientFeatureFlags();
    if (settings.GetBool(ClientSettingsKeys::kHideOnlineStateOfRD))
        mask |= kFeatureHideOnlineState;
    if (!settings.GetBool(ClientSettingsKeys::kChatToThisMachine))
        mask &= ~kFeatureChatToThisMachine;
    if ((mask & kFeatureManagedDevicesSupported) && settings.GetBool(ClientSettingsKeys::kIsManagedDevice))
        mask |= kFeatureIsManagedDevice;
    return mask;
}

uint32_t GetExtendedFeatureFlags(const ClientSettings&, bool platformFlag)
{
    uint32_t mask = rdhelper::GetBaseExtendedFeatureFlags();
    if (!PlatformOffersExtendedFeature7(platformFlag))
        mask &= ~kExtendedFeaturePlatformDependent;
    return mask;
}

bool PlatformOffersExtendedFeature7(bool) { return false; }

bool PlatformFillsDefaultStreamRights() { return true; }

} // namespace rdclientbase
