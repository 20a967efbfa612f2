// The presenter that the program registers with the notification pool: notifications go to the
// desktop's notification service while its bus name has an owner, else to windows of our own.
// It follows the name's owner as it comes and goes; a notification stays with the presenter that
// showed it. Made, used and destroyed on the main thread, once a QApplication exists.
#pragma once

#include "ui/shell/INotificationPresenter.h"

#include <memory>

class QDBusConnection;

namespace rdgui {

class NotificationWindowPresenter;

class QtNotificationPresenter : public INotificationPresenter {
public:
    // How long the start-up waits for the bus to say whether the name has an owner.
    static constexpr int kOwnerQueryMilliseconds = 500;

    // Over the session bus that DBUS_SESSION_BUS_ADDRESS names (none when it names none).
    QtNotificationPresenter();
    explicit QtNotificationPresenter(const QDBusConnection& connection);
    ~QtNotificationPresenter() override;

    void SetListener(Listener listener) override;
    void Post(Key key, const NotificationContent& content) override;
    void Replace(Key key, const NotificationContent& content) override;
    void Close(Key key) override;

    // Whether new notifications go to the notification service.
    bool ServiceAvailable() const;
    const NotificationWindowPresenter& Windows() const;

    // The process's presenter over the session bus, registered with the shared pool; Unregister
    // takes it out again (on the main thread, before the QApplication goes).
    static std::shared_ptr<QtNotificationPresenter> RegisterWithSharedPool();
    static void UnregisterFromSharedPool(std::shared_ptr<QtNotificationPresenter> presenter);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace rdgui
