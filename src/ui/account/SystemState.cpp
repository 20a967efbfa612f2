#include "ui/account/SystemState.h"

#include "platform/InputIdleTime.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

namespace rdgui {

bool SystemState::IsSystemIdle(int, bool&) { return false; }

SystemStateLinux::SystemStateLinux(IdleSource source)
    : m_source(source ? std::move(source) : IdleSource(&rdplatform::SecondsSinceLastInput))
{
}

bool SystemStateLinux::IsSystemIdle(int thresholdSeconds, bool& idle)
{
    const std::optional<double> seconds = m_source();
    if (!seconds)
        return false;
    idle = *seconds > double(thresholdSeconds);
    return true;
}

std::shared_ptr<SystemState> CreateSystemState() { return std::make_shared<SystemStateLinux>(); }

SystemStateWrapper& SystemStateWrapper::sharedInstance()
{
    static SystemStateWrapper instance;
    return instance;
}

SystemStateWrapper::SystemStateWrapper(std::shared_ptr<SystemState> state) : m_internalSystemState(std::move(state)) {}

bool SystemStateWrapper::isSystemIdle() const
{
    if (!m_internalSystemState)
        return false;
    const auto settings = rdshared::UserSettingsInstance.Get();
    const int threshold = settings ? settings->GetInt(rdshared::UserSettingsKeys::BuddyTimeUntilIdle) : 300;
    bool idle = false;
    return m_internalSystemState->IsSystemIdle(threshold, idle) && idle;
}

} // namespace rdgui
