// Keeps the retry handles of one owner alive while their requests are outstanding, and lets the
// owner stop taking requests. Derived classes add the operation that sends: wrap the caller's
// handler, make a handle with it, Register it and start it.
#pragma once

#include "core/RetryHandle.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace rdhelper {

class BCommand;

class RetryLogic : public std::enable_shared_from_this<RetryLogic> {
public:
    using ResultHandler = std::function<void(const boost::system::error_code&, const BCommand&)>;
    using WrappedHandler = RetryHandle::CompletionHandler;

    RetryLogic() = default;
    RetryLogic(const RetryLogic&) = delete;
    RetryLogic& operator=(const RetryLogic&) = delete;
    virtual ~RetryLogic();

    // The handler a retry handle calls on completion: it unregisters the handle (while this
    // registry exists; it does not keep it alive) and then calls the caller's handler.
    // Throws std::bad_weak_ptr when the registry is not owned by a shared pointer.
    WrappedHandler WrapHandler(ResultHandler handler);

    // Ignored once stopped.
    void Register(const std::shared_ptr<RetryHandle>& handle);
    void Unregister(const std::shared_ptr<RetryHandle>& handle);
    // Takes no more handles and lets go of those it holds; they finish according to their other
    // owners, or report "Cancel" when there are none.
    void Stop();

    bool IsStopped() const { return m_stopped.load(); }
    std::size_t HandleCount() const;

private:
    std::atomic<bool> m_stopped{false};
    mutable std::mutex m_lock;
    std::set<std::shared_ptr<RetryHandle>, std::owner_less<std::shared_ptr<RetryHandle>>> m_handles;
};

} // namespace rdhelper
