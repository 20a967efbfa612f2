// A process-wide shared pointer that any thread may copy while the start-up or the shut-down
// replaces it: the holder of the one user settings object, the one IPC link and the like.
// Constant-initialised, so it is usable before and after main().
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace rdhelper {

template <class T>
class SharedInstance {
public:
    constexpr SharedInstance() = default;
    SharedInstance(const SharedInstance&) = delete;
    SharedInstance& operator=(const SharedInstance&) = delete;

    std::shared_ptr<T> Get() const
    {
        std::lock_guard lock(m_mutex);
        return m_pointer;
    }

    // The previous object is released after the lock, so its destructor may read the instance.
    void Set(std::shared_ptr<T> pointer)
    {
        std::shared_ptr<T> previous;
        {
            std::lock_guard lock(m_mutex);
            previous = std::exchange(m_pointer, std::move(pointer));
        }
    }

    void Reset() { Set(nullptr); }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<T> m_pointer;
};

} // namespace rdhelper
