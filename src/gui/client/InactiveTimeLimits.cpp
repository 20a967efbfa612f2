#include "gui/client/InactiveTimeLimits.h"

#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <cstdint>

namespace rdgui {
namespace {

struct InactiveTimeStep {
    int32_t minutes;
    int32_t seconds;
};

constexpr InactiveTimeStep kSteps[kInactiveTimeSteps] = {
    {0, 0},     {30, 60},   {60, 120},  {120, 240}, {180, 360},
    {240, 480}, {300, 600}, {360, 720}, {420, 840}, {480, 960},
};

} // namespace

int GetInactiveTime()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return 0;
    const int32_t value = settings->GetInt(rdshared::UserSettingsKeys::InactiveTime);
    int32_t bounded = value;
    if (value > 0 && value < kSteps[1].minutes)
        bounded = kSteps[1].minutes;
    else if (value > kSteps[kInactiveTimeSteps - 1].minutes)
        bounded = kSteps[kInactiveTimeSteps - 1].minutes;
    if (bounded != value)
        settings->SetValue(rdshared::UserSettingsKeys::InactiveTime, bounded, false, rdhelper::ChangedByLogic);
    return bounded;
}

std::size_t FindInactiveTimeIndex(int minutes)
{
    if (minutes == 0)
        return 0;
    for (std::size_t i = 1; i < kInactiveTimeSteps; ++i)
        if (kSteps[i - 1].minutes < minutes && kSteps[i].minutes >= minutes)
            return i;
    return kInactiveTimeSteps;
}

int GetInactiveTimeWarning(int minutes)
{
    const std::size_t index = FindInactiveTimeIndex(minutes);
    return index < kInactiveTimeSteps ? kSteps[index].seconds : 0;
}

} // namespace rdgui
