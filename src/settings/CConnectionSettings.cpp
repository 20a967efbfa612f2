#include "settings/CConnectionSettings.h"

#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

namespace rdshared {

CConnectionSettings::CConnectionSettings()
{
    const std::shared_ptr<UserSettings> settings = UserSettingsInstance.Get();
    if (!settings)
        return;
    const int32_t windowMode = settings->GetInt(UserSettingsKeys::ClientWindow_Mode);
    if (windowMode == 0 || windowMode == 2)
        WindowMode = windowMode;
    const int32_t scalingMode = settings->GetInt(UserSettingsKeys::ClientScaling_Mode);
    if (static_cast<uint32_t>(scalingMode) <= static_cast<uint32_t>(ScalingModePercent))
        ScalingMode = scalingMode;
    if (ScalingMode == ScalingModePercent) {
        const int32_t percent = settings->GetInt(UserSettingsKeys::ClientScaling_Percent);
        if (percent > 0)
            ScalingPercent = percent;
    }
}

int32_t CConnectionSettings::GetQualityMode() const
{
    switch (QualityPreset) {
    case 1: return QualityModeAutomatic;
    case 2: return QualityModeOptimiseSpeed;
    case 3: return QualityModeOptimiseQuality;
    case 4: return QualityModeCustom;
    default: return QualityModeNone;
    }
}

} // namespace rdshared
