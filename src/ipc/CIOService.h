// The process-wide asynchronous I/O service: one boost.asio io_context, created on first use with
// exactly one worker thread that runs every completion handler of the process, and shut down at
// the end in two once-only steps (stop, then destroy). The program uses CIOService.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>

namespace boost::asio {
class io_context;
}

namespace rdhelper {

template <unsigned Instance>
class CIOServiceTemplate {
public:
    static constexpr std::chrono::microseconds kStopWait{5000000};

    // The service, created on the first call from any thread; null after DestroyOnce, also when
    // DestroyOnce came before any use. The pointer stays valid until DestroyOnce, which frees the
    // service only once the worker has ended, so handlers never see it freed; other threads must
    // be done with it, and with every object made on it, before DestroyOnce is called.
    static boost::asio::io_context* GetIOService();
    // Lets the worker run out of work, waits a bounded time for it, then stops it by force. Before
    // the first use there is nothing to stop, and the step stays for a later call. From a handler
    // it only lets the worker run out of work: the next call from another thread, DestroyOnce or
    // the exit of the process waits for it.
    static void StopOnce();
    // Runs StopOnce, then destroys the service; queued handlers are destroyed without being
    // called. From a handler the worker ends after that handler; the service is then freed by the
    // next StopOnce or DestroyOnce from another thread, or at exit.
    static void DestroyOnce();
    // Shortens the bounded wait of StopOnce.
    static void SetStopWaitForTesting(std::chrono::microseconds wait);

private:
    struct State;
    static State& GetState();
    // True on the worker thread of this instance.
    static bool& OnWorker();
    static void CreateOnce();
    static void Stop();
    static void RunWorker(uint32_t number, uint32_t index, boost::asio::io_context* service, std::promise<void>* ended);
};

using CIOService = CIOServiceTemplate<1>;
extern template class CIOServiceTemplate<1>;

} // namespace rdhelper
