#include "ui/qt/shell/FreedesktopNotificationSignals.h"

namespace rdgui {

void FreedesktopNotificationSignals::NotificationClosed(uint id, uint reason)
{
    if (closed)
        closed(id, reason);
}

void FreedesktopNotificationSignals::ActionInvoked(uint id, const QString& actionKey)
{
    if (actionInvoked)
        actionInvoked(id, actionKey);
}

} // namespace rdgui
