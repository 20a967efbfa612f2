// The completion of one routed data-stream packet, which many participants' queues may hold at
// once: its two handlers are completed exactly once, posted, when the last queue has let the
// packet go, with success when some write carried it and with the failure code otherwise. The
// stream router wraps a packet's handlers in one before it makes the shared prioritised command;
// the participant routers mark it when a batch with the packet was written.
#pragma once

#include <boost/system/error_code.hpp>

#include <atomic>
#include <functional>
#include <memory>

namespace rdasiolib {

class RoutedCompletion {
public:
    using Handler = std::function<void(const boost::system::error_code&)>;
    // The AsioLib code of a packet that no participant received.
    static constexpr int kNotDelivered = 16;

    // The handler that a prioritised command carries in place of the packet's own two. Called
    // with success it marks the packet written; with an error it does nothing. It keeps the
    // completion alive, so the completion runs when the last copy of it is released.
    struct Mark {
        std::shared_ptr<RoutedCompletion> completion;
        void operator()(const boost::system::error_code& error) const;
    };

    RoutedCompletion(Handler first, Handler second, const boost::system::error_code& failure);
    // Posts both handlers with success when marked, else with the failure code.
    ~RoutedCompletion();
    RoutedCompletion(const RoutedCompletion&) = delete;
    RoutedCompletion& operator=(const RoutedCompletion&) = delete;

    // The marking handler for the packet's handlers; an empty handler when both are empty, so
    // that packets nobody waits for cost nothing.
    static Handler Wrap(Handler first, Handler second, const boost::system::error_code& failure);
    // The completion behind a handler that Wrap made; null for any other handler.
    static RoutedCompletion* Of(const Handler& handler);

    void MarkWritten() { m_Written.store(true, std::memory_order_relaxed); }
    bool IsWritten() const { return m_Written.load(std::memory_order_relaxed); }

private:
    Handler m_First;
    Handler m_Second;
    const boost::system::error_code m_Failure;
    std::atomic<bool> m_Written{false};
};

} // namespace rdasiolib
