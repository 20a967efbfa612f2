// Hands the newest of a stream of values (decoded pictures) from any thread to the main thread
// with at most one call queued there: a value put while one waits replaces it, so a slow main
// thread skips pictures instead of piling them up.
#pragma once

#include "ui/kit/CMainThreadCall.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace rdgui {

template <class T>
class LatestHandOff : public std::enable_shared_from_this<LatestHandOff<T>> {
public:
    using Deliver = std::function<void(T&)>;

    // Runs on the main thread for each value taken there.
    static std::shared_ptr<LatestHandOff> Create(Deliver deliver)
    {
        return std::shared_ptr<LatestHandOff>(new LatestHandOff(std::move(deliver)));
    }

    // Any thread. False when the value was dropped because no main thread takes it.
    bool Put(T value)
    {
        {
            std::lock_guard lock(m_lock);
            if (m_closed)
                return false;
            m_pending = std::move(value);
            if (m_queued)
                return true;
            m_queued = true;
        }
        const std::weak_ptr<LatestHandOff> weak = this->shared_from_this();
        if (CMainThreadCall::Post([weak] {
                if (const auto self = weak.lock())
                    self->Take();
            }))
            return true;
        std::lock_guard lock(m_lock);
        m_queued = false;
        m_pending.reset();
        return false;
    }

    // Drops a waiting value and every later one; the deliver function is not called again once
    // this returns on the main thread.
    void Close()
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        m_pending.reset();
    }

private:
    explicit LatestHandOff(Deliver deliver) : m_deliver(std::move(deliver)) {}

    void Take()
    {
        std::optional<T> value;
        {
            std::lock_guard lock(m_lock);
            m_queued = false;
            if (m_closed)
                return;
            value.swap(m_pending);
        }
        if (value)
            m_deliver(*value);
    }

    const Deliver m_deliver;
    std::mutex m_lock;
    std::optional<T> m_pending;
    bool m_queued = false;
    bool m_closed = false;
};

} // namespace rdgui
