// What puts the notification pool's notifications on the screen: the desktop's notification
// service or windows of our own (ui/qt), registered with the pool at start-up; tests register a
// fake. The pool names each notification by a key of its own; every call comes on the main
// thread, and the presenter reports back on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace rdgui {

struct NotificationContent {
    std::wstring title;
    std::wstring text;
    // Seconds; 0: the notification stays until it is closed.
    double timeoutSeconds = 0;
    // The notification offers a cancel control (a running transfer).
    bool cancelable = false;
    // The person the notification is about, whose picture it shows; 0 for none.
    uint32_t accountId = 0;
    std::string accountPictureURL;
    bool operator==(const NotificationContent&) const = default;
};

class INotificationPresenter {
public:
    using Key = uint64_t;
    struct Listener {
        // The user clicked the notification.
        std::function<void(Key)> activated;
        // The notification went by itself: the user closed it (byUser) or it timed out (or its
        // service went away). Not reported for a Close of the pool.
        std::function<void(Key, bool byUser)> closed;
        // The user pressed the notification's cancel control; the notification stays until the
        // pool replaces or closes it.
        std::function<void(Key)> cancelled;
    };

    virtual ~INotificationPresenter() = default;
    virtual void SetListener(Listener listener) = 0;
    virtual void Post(Key key, const NotificationContent& content) = 0;
    // Shows new content in place of a posted notification's.
    virtual void Replace(Key key, const NotificationContent& content) = 0;
    virtual void Close(Key key) = 0;
};

} // namespace rdgui
