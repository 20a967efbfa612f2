// Key-value observation of an object by the interface: observers registered under a key path
// hear that the value at the path is about to change and has changed. The user-defaults bridge
// and its enforced handler are observed this way.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {

class KeyValueObservable;

class IKeyValueObserver {
public:
    virtual ~IKeyValueObserver() = default;
    virtual void WillChangeValueForKeyPath(const std::wstring& /*keyPath*/, const KeyValueObservable& /*object*/) {}
    // After the change; the observer reads the new value from the object.
    virtual void ObserveValueForKeyPath(const std::wstring& keyPath, const KeyValueObservable& object) = 0;
};

class KeyValueObservable {
public:
    virtual ~KeyValueObservable() = default;

    // The object keeps the observer weakly. An observer added twice under a path hears each
    // change twice and is removed by two removals.
    virtual void addObserver(const std::shared_ptr<IKeyValueObserver>& observer, const std::wstring& keyPath);
    // False when the observer was not registered under the path. Takes a plain pointer so that
    // an observer can remove itself from its destructor.
    virtual bool removeObserver(const IKeyValueObserver* observer, const std::wstring& keyPath);

    // Tell the observers of the key, in the order they were added, on the calling thread.
    void willChangeValueForKey(const std::wstring& key) const;
    void didChangeValueForKey(const std::wstring& key) const;

private:
    struct Registration {
        const IKeyValueObserver* identity;
        std::weak_ptr<IKeyValueObserver> observer;
    };
    template <class Call>
    void ForEachObserver(const std::wstring& key, Call call) const;

    mutable std::mutex m_mutex;
    std::multimap<std::wstring, Registration> m_observers;
};

} // namespace rdhelper
