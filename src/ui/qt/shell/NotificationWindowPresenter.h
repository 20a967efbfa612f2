// Presents the pool's notifications as windows of our own (NotificationWindow), each new one
// below the newest still open. Main thread only; the windows go with the presenter.
#pragma once

#include "ui/shell/INotificationPresenter.h"

#include <memory>

namespace rdgui {

class NotificationWindow;

class NotificationWindowPresenter : public INotificationPresenter {
public:
    // A peer can post notifications at will: beyond this many the oldest closes, as if timed out.
    static constexpr size_t kMaxOpenWindows = 8;

    NotificationWindowPresenter();
    ~NotificationWindowPresenter() override;

    void SetListener(Listener listener) override;
    void Post(Key key, const NotificationContent& content) override;
    void Replace(Key key, const NotificationContent& content) override;
    void Close(Key key) override;

    // The open window of the key; null when there is none.
    NotificationWindow* WindowOf(Key key) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace rdgui
