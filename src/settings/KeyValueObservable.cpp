#include "settings/KeyValueObservable.h"

#include <vector>

namespace rdhelper {

void KeyValueObservable::addObserver(const std::shared_ptr<IKeyValueObserver>& observer, const std::wstring& keyPath)
{
    if (!observer)
        return;
    std::lock_guard lock(m_mutex);
    m_observers.emplace(keyPath, Registration{observer.get(), observer});
}

bool KeyValueObservable::removeObserver(const IKeyValueObserver* observer, const std::wstring& keyPath)
{
    std::lock_guard lock(m_mutex);
    auto [first, last] = m_observers.equal_range(keyPath);
    for (auto it = first; it != last; ++it) {
        if (it->second.identity == observer) {
            m_observers.erase(it);
            return true;
        }
    }
    return false;
}

template <class Call>
void KeyValueObservable::ForEachObserver(const std::wstring& key, Call call) const
{
    // Called without the lock, so that an observer may add and remove observers.
    std::vector<std::shared_ptr<IKeyValueObserver>> observers;
    {
        std::lock_guard lock(m_mutex);
        auto [first, last] = m_observers.equal_range(key);
        for (auto it = first; it != last; ++it)
            if (auto observer = it->second.observer.lock())
                observers.push_back(std::move(observer));
    }
    for (const auto& observer : observers)
        call(*observer);
}

void KeyValueObservable::willChangeValueForKey(const std::wstring& key) const
{
    ForEachObserver(key, [&](IKeyValueObserver& observer) { observer.WillChangeValueForKeyPath(key, *this); });
}

void KeyValueObservable::didChangeValueForKey(const std::wstring& key) const
{
    ForEachObserver(key, [&](IKeyValueObserver& observer) { observer.ObserveValueForKeyPath(key, *this); });
}

} // namespace rdhelper
