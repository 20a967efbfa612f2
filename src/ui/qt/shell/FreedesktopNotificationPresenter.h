// Presents the pool's notifications through the desktop's notification service on the session
// bus (org.freedesktop.Notifications): a post is Notify, a replacement Notify with the shown
// notification's id as replaces_id, a close CloseNotification; the service's ActionInvoked
// ("default") is a click, its ActionInvoked ("cancel", the action of a cancelable notification) a
// cancel and its NotificationClosed a close. Every call is asynchronous; made,
// used and destroyed on the main thread, where the replies and signals arrive.
#pragma once

#include "ui/shell/INotificationPresenter.h"

#include <memory>

class QDBusConnection;

namespace rdgui {

class FreedesktopNotificationPresenter : public INotificationPresenter {
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    static constexpr const char* kApplicationName = "Rondelmark";
    static constexpr const char* kDefaultAction = "default";
    static constexpr const char* kCancelAction = "cancel";
    // NotificationClosed's reason when the user dismissed the notification.
    static constexpr unsigned kClosedByUser = 2;
    // A call whose reply does not come in this time failed.
    static constexpr int kCallTimeoutMilliseconds = 5000;

    explicit FreedesktopNotificationPresenter(const QDBusConnection& connection);
    ~FreedesktopNotificationPresenter() override;

    void SetListener(Listener listener) override;
    void Post(Key key, const NotificationContent& content) override;
    void Replace(Key key, const NotificationContent& content) override;
    void Close(Key key) override;

    // The service has gone: its notifications are reported closed (not by the user).
    void ServiceLost();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace rdgui
