// Keeps objects their users have given back and hands them out again, so that large scratch
// buffers are reused instead of allocated. Idle objects older than maxIdleAge are freed by a sweep
// that runs during Acquire at most once per maxIdleAge, so Release stays a cheap append.
#pragma once

#include "core/PlatformWrappers.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace rdhelper {

template <typename T, typename Deallocator = std::default_delete<T>>
class ObjectPool : public std::enable_shared_from_this<ObjectPool<T, Deallocator>> {
public:
    // maxIdleCount bounds the idle list: a release beyond it frees the oldest idle object, so a
    // burst of concurrent users cannot pin its peak memory for a whole maxIdleAge.
    explicit ObjectPool(uint32_t maxIdleAge, size_t maxIdleCount = SIZE_MAX)
        : m_maxIdleAge(maxIdleAge), m_maxIdleCount(maxIdleCount), m_lastSweep(Now())
    {
    }
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    virtual ~ObjectPool()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_idle)
            Deallocator()(entry.first);
        m_idle.clear();
    }

    // The newest idle object that satisfies `fits`, else a new one from `make`. The returned
    // pointer gives the object back to this pool when its last copy goes; it keeps the pool alive.
    // Throws std::bad_weak_ptr when the pool is not owned by a shared pointer.
    std::shared_ptr<T> Acquire(const std::function<bool(const T&)>& fits, const std::function<T*()>& make)
    {
        auto self = this->shared_from_this();
        const uint32_t now = Now();
        T* taken = nullptr;
        std::vector<T*> expired;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (size_t i = m_idle.size(); i-- > 0;) {
                if (fits(*m_idle[i].first)) {
                    taken = m_idle[i].first;
                    m_idle.erase(m_idle.begin() + ptrdiff_t(i));
                    break;
                }
            }
            if (uint32_t(now - m_lastSweep) > m_maxIdleAge) {
                size_t kept = 0;
                for (auto& entry : m_idle) {
                    if (uint32_t(now - entry.second) > m_maxIdleAge)
                        expired.push_back(entry.first);
                    else
                        m_idle[kept++] = entry;
                }
                m_idle.resize(kept);
                m_lastSweep = now;
            }
        }
        for (T* object : expired)
            Deallocator()(object);
        if (!taken)
            taken = make();
        return std::shared_ptr<T>(taken, [pool = std::move(self)](T* object) { pool->Release(object); });
    }

    virtual void Release(T* object)
    {
        T* dropped = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_idle.size() >= m_maxIdleCount) {
                if (m_idle.empty()) {
                    dropped = object;
                    object = nullptr;
                } else {
                    dropped = m_idle.front().first;
                    m_idle.erase(m_idle.begin());
                }
            }
            if (object)
                m_idle.emplace_back(object, Now());
        }
        if (dropped)
            Deallocator()(dropped);
    }

    size_t IdleCount() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_idle.size();
    }

private:
    static uint32_t Now() { return uint32_t(GetMonotonicMilliseconds()); }

    std::vector<std::pair<T*, uint32_t>> m_idle;
    uint32_t m_maxIdleAge;
    size_t m_maxIdleCount;
    uint32_t m_lastSweep;
    mutable std::mutex m_mutex;
};

} // namespace rdhelper
