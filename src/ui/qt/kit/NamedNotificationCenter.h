// The interface's notification centre: observers subscribe to a notification name and are called
// synchronously, on the posting thread, with the name and a user-info map. The event bridge posts
// session events here; interface controllers observe them and move to the main thread themselves.
#pragma once

#include <QString>
#include <QVariantMap>

#include <boost/container/small_vector.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace rdgui {

class NamedNotificationCenter {
public:
    using Observer = std::function<void(const QString& name, const QVariantMap& userInfo)>;
    using ObserverId = uint64_t;

    NamedNotificationCenter() = default;
    NamedNotificationCenter(const NamedNotificationCenter&) = delete;
    NamedNotificationCenter& operator=(const NamedNotificationCenter&) = delete;

    // The process-wide centre.
    static NamedNotificationCenter& defaultCenter();

    // An empty name observes every notification.
    ObserverId addObserver(const QString& name, Observer observer);
    // No call starts after this returns, and none still runs on another thread: the owner may
    // free what the observer uses. An observer may remove itself; called on a thread that the
    // running observer waits for, it never returns.
    void removeObserver(ObserverId id);

    // Calls the observers of the name in the order they were added, without the centre's lock
    // held, so an observer may add or remove observers.
    void postNotification(const QString& name, const QVariantMap& userInfo) const;

private:
    struct Entry {
        QString name;
        std::shared_ptr<const Observer> observer;
    };

    // A call under way, by observer and posting thread.
    struct Running {
        ObserverId id;
        std::thread::id thread;
    };

    mutable std::mutex m_lock;
    mutable std::condition_variable m_callEnded;
    mutable boost::container::small_vector<Running, 4> m_running;
    // Removals waiting for a call to end.
    int m_waiting = 0;
    std::map<ObserverId, Entry> m_observers;
    ObserverId m_nextId = 1;
};

} // namespace rdgui
