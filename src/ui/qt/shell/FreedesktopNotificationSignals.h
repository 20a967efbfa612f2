// Receives the notification service's signals for the freedesktop presenter (QtDBus delivers a
// bus signal only to a slot) and hands them to plain functions, on the thread of the object.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace rdgui {

class FreedesktopNotificationSignals : public QObject {
    Q_OBJECT
public:
    std::function<void(uint id, uint reason)> closed;
    std::function<void(uint id, const QString& actionKey)> actionInvoked;

public Q_SLOTS:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& actionKey);
};

} // namespace rdgui
