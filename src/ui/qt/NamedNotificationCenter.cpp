#include "ui/qt/NamedNotificationCenter.h"

#include <boost/container/small_vector.hpp>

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
    std::lock_guard held(m_lock);
    m_observers.erase(id);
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
    for (const auto& [id, observer] : due) {
        {
            // One removed by an earlier observer of this post is skipped.
            std::lock_guard held(m_lock);
            if (m_observers.count(id) == 0)
                continue;
        }
        (*observer)(name, userInfo);
    }
}

} // namespace rdgui
