#include "gui/shell/SettingsObserver.h"

#include "core/Logging.h"

namespace rdgui {

SettingsObserver::SettingsObserver(std::weak_ptr<rdshared::UserSettings> settings)
    : m_settings(std::move(settings))
{
}

std::shared_ptr<SettingsObserver> SettingsObserver::Create(const std::shared_ptr<rdshared::UserSettings>& settings)
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"SettingsObserver::Create");
    return std::shared_ptr<SettingsObserver>(new SettingsObserver(settings));
}

} // namespace rdgui
