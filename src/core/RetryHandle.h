// Sends one record to a target ID through its owner's send function and sends it again, at once,
// while the answer is an error that the derived class thinks worth a retry and resends remain.
// The completion handler runs exactly once with the outcome: answered, failed for good, or
// abandoned (the last owner let go while an answer was awaited: "Cancel").
#pragma once

#include "core/BCommand.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {

class RetryHandle : public std::enable_shared_from_this<RetryHandle> {
public:
    using AckCallback = std::function<void(const boost::system::error_code&, const BCommand&)>;
    using SendFunction = std::function<void(uint32_t targetId, const BCommand& command, AckCallback callback)>;
    using CompletionHandler =
        std::function<void(const boost::system::error_code&, const BCommand&, const std::shared_ptr<RetryHandle>&)>;

    // Held only by one attempt's acknowledgement callback: an attempt whose callback is released
    // without being called ends as "Unknown error".
    class RetryHandleScopeGuard {
    public:
        explicit RetryHandleScopeGuard(std::weak_ptr<RetryHandle> handle) : m_handle(std::move(handle)) {}
        ~RetryHandleScopeGuard();
        RetryHandleScopeGuard(const RetryHandleScopeGuard&) = delete;
        RetryHandleScopeGuard& operator=(const RetryHandleScopeGuard&) = delete;

        void Disarm() { m_handle.reset(); }

    private:
        std::weak_ptr<RetryHandle> m_handle;
    };

    RetryHandle(SendFunction send, uint32_t targetId, const BCommand& command, CompletionHandler completion,
                uint32_t retries);
    RetryHandle(const RetryHandle&) = delete;
    RetryHandle& operator=(const RetryHandle&) = delete;
    // An exchange still open ends with "Cancel", an empty record and no handle.
    virtual ~RetryHandle();

    // One attempt. The callback handed to the send function does not keep the handle alive.
    // Throws std::bad_weak_ptr when the handle is not owned by a shared pointer.
    void Send();

    virtual bool ShouldRetry(const boost::system::error_code& ec, const BCommand& answer) = 0;
    virtual void HandleRetry(const boost::system::error_code& ec, const BCommand& answer);

    // The body of every acknowledgement callback; no guard means a guard is being destroyed.
    static void AckHandler(const boost::system::error_code& ec, const BCommand& answer,
                           const std::weak_ptr<RetryHandle>& handle, const std::shared_ptr<RetryHandleScopeGuard>& guard);

    uint32_t GetTargetId() const { return m_targetId; }
    uint32_t GetRetriesRemaining() const { return m_retriesRemaining.load(); }

private:
    void Complete(const boost::system::error_code& ec, const BCommand& answer);

    uint32_t m_targetId;
    BCommand m_command;
    CompletionHandler m_completion;
    std::atomic<uint32_t> m_retriesRemaining;
    SendFunction m_send;
};

} // namespace rdhelper
