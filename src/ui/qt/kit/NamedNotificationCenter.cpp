#include "ui/qt/kit/NamedNotificationCenter.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>

namespace rdgui {

NamedNotificationCenter& NamedNotificationCenter::defaultCenter()
{
    static NamedNotificationCenter* const center = new NamedNotificationCenter();
    return *center;
}

NamedNotificationCenter::ObserverId NamedNotificationCenter::addObserver(const QString& name, Observer observer)
{
    std::lock_guard held(m_lock);
    const ObserverId id = m_nextId++;
    m_observers.emplace(id, Entry{name, std::make_shared<const Observer>(std::move(observer))});
    return id;
}

void NamedNotificationCenter::removeObserver(ObserverId id)
{
    std::unique_lock held(m_lock);
    m_observers.erase(id);
    // Its owner frees what it uses next: a call on another thread must end first. A call on this
    // thread is the caller itself (an observer removing itself or another of the same post).
    const std::thread::id self = std::this_thread::get_id();
    ++m_waiting;
    m_callEnded.wait(held, [&] {
        return std::none_of(m_running.begin(), m_running.end(),
                            [&](const Running& call) { return call.id == id && call.thread != self; });
    });
    --m_waiting;
}

void NamedNotificationCenter::postNotification(const QString& name, const QVariantMap& userInfo) const
{
    // A name has few observers: the list of a post needs no allocation then.
    boost::container::small_vector<std::pair<ObserverId, std::shared_ptr<const Observer>>, 4> due;
    {
        std::lock_guard held(m_lock);
        for (const auto& [id, entry] : m_observers)
            if (entry.name.isEmpty() || entry.name == name)
                due.emplace_back(id, entry.observer);
    }
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& [id, observer] : due) {
        {
            // One removed by an earlier observer of this post is skipped; the check and the
            // call's registration are one step, so a removal either prevents or awaits the call.
            std::lock_guard held(m_lock);
            if (m_observers.count(id) == 0)
                continue;
            m_running.push_back({id, self});
        }
        struct Ended {
            const NamedNotificationCenter& center;
            ObserverId id;
            std::thread::id thread;
            ~Ended()
            {
                bool awaited = false;
                {
                    std::lock_guard held(center.m_lock);
                    const auto found = std::find_if(center.m_running.begin(), center.m_running.end(),
                                                    [&](const Running& call) { return call.id == id && call.thread == thread; });
                    if (found != center.m_running.end())
                        center.m_running.erase(found);
                    awaited = center.m_waiting != 0;
                }
                if (awaited)
                    center.m_callEnded.notify_all();
            }
        } ended{*this, id, self};
        (*observer)(name, userInfo);
    }
}

} // namespace rdgui
