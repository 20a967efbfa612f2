// The watch over a UDP carrier's path: every 4 seconds it has a heartbeat sent to the partner, and
// once more than 17 seconds have passed without one coming back it declares the path lost, once.
// It only keeps time; sending and the reaction to the loss are the callbacks its carrier gives
// it. Started at most once; a stopped or lost heartbeat stays so. Always held by a shared pointer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace boost::asio {
class io_context;
}
namespace boost::system {
class error_code;
}
namespace rdhelper {
class CDeadlineTimer;
}

namespace rdasiolib {

class Heartbeat : public std::enable_shared_from_this<Heartbeat> {
public:
    using Callback = std::function<void()>;

    static constexpr std::chrono::seconds kTickInterval{4};
    static constexpr uint64_t kLossThresholdMilliseconds = 17001;

    // On the process-wide I/O service unless another is given.
    Heartbeat();
    explicit Heartbeat(boost::asio::io_context& service);
    ~Heartbeat();
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    void SetCallbacks(Callback send, Callback lost);
    void SetSendCallback(Callback send);
    void SetLostCallback(Callback lost);

    void Start();
    // A heartbeat of the partner arrived.
    void Received();
    // Cancels the timer and drops both callbacks.
    void Stop();
    bool IsLost() const { return m_Lost; }
    bool IsStarted() const { return m_Started; }
    // Monotonic milliseconds of the last heartbeat that arrived, or of the start.
    uint64_t GetLastReceived() const { return m_LastReceived; }

private:
    void Arm();
    void Tick(const boost::system::error_code& error);

    boost::asio::io_context& m_Service;
    mutable std::mutex m_Lock;
    Callback m_Send;
    Callback m_LostCallback;
    // Null before the start and once stopped.
    std::shared_ptr<rdhelper::CDeadlineTimer> m_Timer;
    std::atomic<uint64_t> m_LastReceived{0};
    std::atomic<bool> m_Started{false};
    std::atomic<bool> m_Lost{false};
};

} // namespace rdasiolib
