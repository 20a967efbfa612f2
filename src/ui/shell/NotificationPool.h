// The process's user notifications: posts them through the registered presenter, shows a post in
// place of the open notifications that carry the same non-zero number, dismisses them by number,
// and runs their handlers when the user clicks or closes one. At most kMaxOpen are open at once;
// a further one closes the oldest. The main window logic posts and dismisses them through the
// shared instance; any thread may call it, the work and the handlers run on the main thread.
#pragma once

#include "ui/shell/INotificationPresenter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdgui {

class NotificationData;

class NotificationPool {
public:
    using Handler = std::function<void()>;
    using Key = INotificationPresenter::Key;
    static constexpr std::size_t kMaxOpen = 32;

    // The process's pool, made on first use and never destroyed.
    static NotificationPool& sharedInstance();
    NotificationPool();
    ~NotificationPool();
    NotificationPool(const NotificationPool&) = delete;
    NotificationPool& operator=(const NotificationPool&) = delete;

    // The presenter of the notifications posted from now on; empty: none (posts are dropped).
    // Notifications open on the previous one are forgotten.
    void SetPresenter(std::shared_ptr<INotificationPresenter> presenter);

    // Makes the data of a notification (an empty title gives the product's) and posts it.
    void showNotificationFromTrayNotification(const std::wstring& text, const std::wstring& title, uint32_t notifyId,
                                              double timeoutSeconds, bool isInProgress, Handler closeCallback,
                                              Handler windowClickCallback, uint32_t flags, uint32_t accountId,
                                              const std::string& accountPictureURL, uint32_t iconType,
                                              Handler cancelCallback = {});
    // Whether an open notification carries the non-zero number while the flags allow reuse (bit
    // 0); when not, the caller takes a new number.
    bool canBeReused(uint32_t notificationId, uint32_t flags) const;
    // Opens a notification for the data, or gives the data to the open ones that carry its
    // non-zero number (their old data is discarded).
    void postNotificationData(std::shared_ptr<NotificationData> data);
    // Closes the open notifications that carry the non-zero number, each after its close handler.
    void dismissNotificationWithId(uint32_t notificationId);

    // The data of the open notifications, the oldest first; last is the newest or null.
    std::vector<std::shared_ptr<NotificationData>> notificationWindows() const;
    std::shared_ptr<NotificationData> last() const;

private:
    struct Open {
        Key key;
        std::shared_ptr<NotificationData> data;
    };

    void PostOnMainThread(const std::shared_ptr<NotificationData>& data);
    void DismissOnMainThread(uint32_t notificationId);
    void Activated(Key key);
    void Closed(Key key, bool byUser);
    void Cancelled(Key key);
    // Takes the open notification out of the list; null data when there is none.
    Open Take(Key key);
    static void CloseTaken(const Open& open, const std::shared_ptr<INotificationPresenter>& presenter);

    // The list is changed on the main thread only; the lock lets other threads read it.
    mutable std::mutex m_lock;
    std::vector<Open> m_open;
    Key m_nextKey = 1;
    std::shared_ptr<INotificationPresenter> m_presenter;
    // Lets the presenter's reports outlive the pool harmlessly.
    std::shared_ptr<NotificationPool*> m_self;
};

} // namespace rdgui
