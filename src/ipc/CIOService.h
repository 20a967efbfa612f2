// The process-wide asynchronous I/O service: one boost.asio io_context, created on first use with
// exactly one worker thread that runs every completion handler of the process, and shut down at
// the end in two once-only steps (stop, then destroy). The program uses CIOService.
#pragma once

#include <chrono>
#include <cstdint>

namespace boost::asio {
class io_context;
}

namespace rdhelper {

template <unsigned Instance>
class CIOServiceTemplate {
public:
    static constexpr std::chrono::microseconds kStopWait{5000000};

    // The service, created on the first call from any thread; null after DestroyOnce.
    static boost::asio::io_context* GetIOService();
    // Lets the worker run out of work, waits a bounded time for it, then stops it by force.
    static void StopOnce();
    // Destroys the service; queued handlers are destroyed without being called.
    static void DestroyOnce();
    // Shortens the bounded wait of StopOnce.
    static void SetStopWaitForTesting(std::chrono::microseconds wait);

private:
    struct State;
    static State& GetState();
    static void CreateOnce();
    static void Stop();
    static void RunWorker(uint32_t number, uint32_t index);
};

using CIOService = CIOServiceTemplate<1>;
extern template class CIOServiceTemplate<1>;

} // namespace rdhelper
