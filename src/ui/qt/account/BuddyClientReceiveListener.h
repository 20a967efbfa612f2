// The interface's ear on the contacts list. CBuddyClientReceiveListener is connected to the
// buddy-command receiver's signal for as long as it lives and turns each event into a notification
// of the default notification centre (names and keys in BuddyClientNotificationNames.h), posted
// synchronously on the raising thread. BuddyClientReceiveListener is the interface's owner of it:
// the application delegate keeps one from the launch on; releasing it ends the notifications.
#pragma once

#include <cstdint>
#include <memory>

namespace boost::signals2 {
class scoped_connection;
}

namespace rdgui {

class CBuddyClientReceiveListener {
public:
    // Connected from here on; disconnected when the last reference goes.
    static std::shared_ptr<CBuddyClientReceiveListener> Create();
    ~CBuddyClientReceiveListener();
    CBuddyClientReceiveListener(const CBuddyClientReceiveListener&) = delete;
    CBuddyClientReceiveListener& operator=(const CBuddyClientReceiveListener&) = delete;

    // The slot, with the receiver's event code and its payload (valid during the call only).
    // Posts at most one notification; throws nothing.
    void OnBuddyCommandReceived(int32_t event, void* payload) const;

private:
    CBuddyClientReceiveListener();

    std::unique_ptr<boost::signals2::scoped_connection> m_connection;
};

class BuddyClientReceiveListener {
public:
    // Makes and connects the back-end listener.
    BuddyClientReceiveListener();
    ~BuddyClientReceiveListener();
    BuddyClientReceiveListener(const BuddyClientReceiveListener&) = delete;
    BuddyClientReceiveListener& operator=(const BuddyClientReceiveListener&) = delete;

    // The only reference to the back-end listener; an empty one ends the notifications.
    const std::shared_ptr<CBuddyClientReceiveListener>& listener() const { return m_listener; }
    void setListener(std::shared_ptr<CBuddyClientReceiveListener> listener) { m_listener = std::move(listener); }

private:
    std::shared_ptr<CBuddyClientReceiveListener> m_listener;
};

} // namespace rdgui
