/*
 * Keeps the open notification windows in a list, by key and in the order they were shown. Post
 * gives a new window callbacks that look its key up again when they run, so a click or expiry
 * arriving after the entry has gone does nothing. Those callbacks hold the shared state weakly,
 * and the state outlives none of them by their doing.
 */
#include "ui/qt/shell/NotificationWindowPresenter.h"

#include "ui/qt/shell/NotificationWindow.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace rdgui {

struct NotificationWindowPresenter::State {
    Listener listener;
    // In the order they were shown.
    std::vector<std::pair<Key, NotificationWindow*>> windows;

    // Post adds without looking for the key, so of two entries under one key the older is found.
    NotificationWindow* Find(Key key) const
    {
        const auto found = std::find_if(windows.begin(), windows.end(), [&](const auto& entry) { return entry.first == key; });
        return found != windows.end() ? found->second : nullptr;
    }

    // Out of the list at once; the window itself later, since the call may come from one of its
    // own event handlers.
    bool Remove(Key key)
    {
        const auto found = std::find_if(windows.begin(), windows.end(), [&](const auto& entry) { return entry.first == key; });
        if (found == windows.end())
            return false;
        NotificationWindow* window = found->second;
        windows.erase(found);
        window->hide();
        window->deleteLater();
        return true;
    }
};

NotificationWindowPresenter::NotificationWindowPresenter() : m_state(std::make_shared<State>()) {}

NotificationWindowPresenter::~NotificationWindowPresenter()
{
    // Deleted directly, without telling the listener; windows removed earlier have left the list
    // and go by deleteLater.
    for (const auto& [key, window] : m_state->windows)
        delete window;
}

void NotificationWindowPresenter::SetListener(Listener listener) { m_state->listener = std::move(listener); }

void NotificationWindowPresenter::Post(Key key, const NotificationContent& content)
{
    const std::weak_ptr<State> weak = m_state;
    const auto report = [weak, key](bool activated, bool byUser) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state || !state->Find(key))
            return;
        if (activated) {
            if (state->listener.activated)
                state->listener.activated(key);
            return;
        }
        // Removed before the listener hears of it, so that a listener which posts or closes in
        // turn meets a list without this entry.
        state->Remove(key);
        if (state->listener.closed)
            state->listener.closed(key, byUser);
    };
    NotificationWindow::Actions actions;
    actions.clicked = [report] { report(true, false); };
    actions.closeClicked = [report] { report(false, true); };
    actions.expired = [report] { report(false, false); };
    actions.cancelClicked = [weak, key] {
        const std::shared_ptr<State> state = weak.lock();
        if (state && state->Find(key) && state->listener.cancelled)
            state->listener.cancelled(key);
    };
    // With eight open the oldest goes, seven stay, and the new one makes eight. The size is read
    // afresh each round, since the listener may change the list.
    while (m_state->windows.size() >= kMaxOpenWindows) {
        const Key oldest = m_state->windows.front().first;
        m_state->Remove(oldest);
        if (m_state->listener.closed)
            m_state->listener.closed(oldest, false);
    }
    auto* window = new NotificationWindow(std::move(actions));
    window->SetContent(content);
    // Placed before the entry is added: afterwards the last window would be the new one itself.
    window->PlaceBelow(m_state->windows.empty() ? nullptr : m_state->windows.back().second);
    m_state->windows.emplace_back(key, window);
    window->show();
}

void NotificationWindowPresenter::Replace(Key key, const NotificationContent& content)
{
    if (NotificationWindow* window = m_state->Find(key))
        window->SetContent(content);
}

// Unlike a window's own close or expiry, this does not call the listener.
void NotificationWindowPresenter::Close(Key key) { m_state->Remove(key); }

NotificationWindow* NotificationWindowPresenter::WindowOf(Key key) const { return m_state->Find(key); }

} // namespace rdgui
