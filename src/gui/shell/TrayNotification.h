// What back-end code builds to show a tray notification of the main window: a record made with
// the user's notification timeout, filled in and handed to the main window object, which shows it
// or updates the notification it showed before. Without a main window object nothing is shown.
#pragma once

#include "gui/shell/CMainWindow.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdgui {

class TrayNotification {
public:
    // The type of a notification made by Create.
    static constexpr int32_t kTypeGeneral = 2;
    static constexpr int32_t kTypeFileTransfer = 4;
    static constexpr uint32_t kFlagFinal = 2;
    static constexpr int32_t kStateFinal = 3;

    // A new record: the timeout of "BuddyNotificationTimeout", type 2.
    static TrayNotification Create();
    explicit TrayNotification(std::shared_ptr<TrayNotificationData> data);

    TrayNotification& SetText(const std::wstring& text);
    TrayNotification& SetSubtitle(const std::wstring& subtitle);
    TrayNotification& SetTimeout(uint32_t milliseconds);
    TrayNotification& MarkFinal();

    const std::shared_ptr<TrayNotificationData>& Data() const { return m_data; }

private:
    std::shared_ptr<TrayNotificationData> m_data;
};

void ShowTrayNotification(const TrayNotification& notification);
void DismissTrayNotification(int32_t notificationId);

} // namespace rdgui
