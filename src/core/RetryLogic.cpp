#include "core/RetryLogic.h"

#include <utility>

namespace rdhelper {

RetryLogic::~RetryLogic() = default;

RetryLogic::WrappedHandler RetryLogic::WrapHandler(ResultHandler handler)
{
    std::weak_ptr<RetryLogic> registry = shared_from_this();
    return [registry, handler = std::move(handler)](const boost::system::error_code& ec, const BCommand& answer,
                                                    const std::shared_ptr<RetryHandle>& handle) {
        if (handle) {
            if (std::shared_ptr<RetryLogic> owner = registry.lock())
                owner->Unregister(handle);
        }
        if (handler)
            handler(ec, answer);
    };
}

void RetryLogic::Register(const std::shared_ptr<RetryHandle>& handle)
{
    std::lock_guard lock(m_lock);
    // Checked under the lock, so that nothing is added after Stop has emptied the set.
    if (!m_stopped.load())
        m_handles.insert(handle);
}

void RetryLogic::Unregister(const std::shared_ptr<RetryHandle>& handle)
{
    std::shared_ptr<RetryHandle> released;
    std::lock_guard lock(m_lock);
    auto found = m_handles.find(handle);
    if (found != m_handles.end()) {
        released = *found;
        m_handles.erase(found);
    }
}

void RetryLogic::Stop()
{
    m_stopped.store(true);
    decltype(m_handles) released;
    {
        std::lock_guard lock(m_lock);
        released.swap(m_handles);
    }
    // Handles that go now report "Cancel" through their wrapped handlers, which take the lock.
}

std::size_t RetryLogic::HandleCount() const
{
    std::lock_guard lock(m_lock);
    return m_handles.size();
}

} // namespace rdhelper
