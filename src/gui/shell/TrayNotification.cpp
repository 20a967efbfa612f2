#include "gui/shell/TrayNotification.h"

#include "gui/shell/GuiSingletons.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <utility>

namespace rdgui {

namespace {

constexpr uint32_t kDefaultNotificationTimeout = 7000;

uint32_t NotificationTimeout()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return kDefaultNotificationTimeout;
    const int32_t timeout = settings->GetInt(rdshared::UserSettingsKeys::BuddyNotificationTimeout);
    return timeout > 0 ? static_cast<uint32_t>(timeout) : 0;
}

} // namespace

TrayNotification TrayNotification::Create()
{
    auto data = std::make_shared<TrayNotificationData>();
    data->timeoutMilliseconds = NotificationTimeout();
    data->type = kTypeGeneral;
    return TrayNotification(std::move(data));
}

TrayNotification::TrayNotification(std::shared_ptr<TrayNotificationData> data) : m_data(std::move(data))
{
    if (!m_data)
        m_data = std::make_shared<TrayNotificationData>();
}

TrayNotification& TrayNotification::SetText(const std::wstring& text)
{
    m_data->message = text;
    return *this;
}

TrayNotification& TrayNotification::SetSubtitle(const std::wstring& subtitle)
{
    m_data->subtitle = subtitle;
    return *this;
}

TrayNotification& TrayNotification::SetTimeout(uint32_t milliseconds)
{
    m_data->timeoutMilliseconds = milliseconds;
    return *this;
}

TrayNotification& TrayNotification::MarkFinal()
{
    m_data->flags |= kFlagFinal;
    m_data->state = kStateFinal;
    return *this;
}

void ShowTrayNotification(const TrayNotification& notification)
{
    if (const auto window = MainWindowInstance.Get())
        window->ShowNotification(notification.Data());
}

void DismissTrayNotification(int32_t notificationId)
{
    if (const auto window = MainWindowInstance.Get())
        window->DismissNotification(notificationId);
}

} // namespace rdgui
