// The definitions of CIOServiceTemplate, kept apart from ipc/CIOService.h so that only the code
// that instantiates the template pays for boost.asio. CIOService.cpp instantiates CIOService;
// tests instantiate instances of their own, each with a fresh set of static state.
#pragma once

#include "ipc/CIOService.h"

#include "core/Logging.h"
#include "core/ThreadHelpers.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/format.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rdhelper {

// Numbers the workers of all instances; the first worker of the process gets 0.
std::atomic<uint32_t>& IOServiceWorkerCounter();

template <unsigned Instance>
struct CIOServiceTemplate<Instance>::State {
    struct Worker {
        std::thread thread;
        std::promise<void> ended;
        std::future<void> endedFuture = ended.get_future();
    };
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    // Declared in creation order, so that exit releases workers, guard, service in that order.
    std::unique_ptr<boost::asio::io_context> service;
    std::unique_ptr<WorkGuard> guard;
    std::unique_ptr<std::vector<std::unique_ptr<Worker>>> workers;
    std::atomic<boost::asio::io_context*> current{nullptr};
    std::once_flag created, stopped, destroyed;
    std::atomic<std::chrono::microseconds::rep> stopWait{kStopWait.count()};

    // A worker still running at exit would end the process abnormally; stop it instead.
    ~State()
    {
        if (!workers)
            return;
        if (service)
            service->stop();
        for (auto& worker : *workers)
            if (worker && worker->thread.joinable())
                worker->thread.join();
    }
};

template <unsigned Instance>
typename CIOServiceTemplate<Instance>::State& CIOServiceTemplate<Instance>::GetState()
{
    static State state;
    return state;
}

template <unsigned Instance>
boost::asio::io_context* CIOServiceTemplate<Instance>::GetIOService()
{
    State& state = GetState();
    std::call_once(state.created, &CIOServiceTemplate::CreateOnce);
    return state.current.load();
}

template <unsigned Instance>
void CIOServiceTemplate<Instance>::CreateOnce()
{
    State& state = GetState();
    state.current = nullptr;
    state.guard.reset();
    state.service = std::make_unique<boost::asio::io_context>();
    state.guard = std::make_unique<typename State::WorkGuard>(state.service->get_executor());
    state.workers = std::make_unique<std::vector<std::unique_ptr<typename State::Worker>>>();
    state.workers->reserve(1);

    const uint32_t number = IOServiceWorkerCounter().fetch_add(1);
    // The entry exists before its thread starts, so the thread can find it.
    auto& worker = state.workers->emplace_back(std::make_unique<typename State::Worker>());
    // Throws std::system_error when no thread can be started; call_once then stays unconsumed.
    worker->thread = std::thread(&CIOServiceTemplate::RunWorker, number, 0u);
    state.current = state.service.get();
}

template <unsigned Instance>
void CIOServiceTemplate<Instance>::RunWorker(uint32_t number, uint32_t index)
{
    State& state = GetState();
    LogThreadPriority((boost::wformat(L"IOServiceWorker_%1%_%2%") % number % index).str());
    state.service->run();
    (*state.workers)[index]->ended.set_value();
}

template <unsigned Instance>
void CIOServiceTemplate<Instance>::StopOnce()
{
    State& state = GetState();
    std::call_once(state.stopped, [&state] {
        state.guard.reset();
        Stop();
        state.workers.reset();
    });
}

template <unsigned Instance>
void CIOServiceTemplate<Instance>::Stop()
{
    State& state = GetState();
    if (!state.workers)
        return;
    const std::chrono::microseconds wait(state.stopWait.load());
    for (auto& worker : *state.workers) {
        if (!worker || worker->endedFuture.wait_for(wait) == std::future_status::ready)
            continue;
        if (GetLogLevel() <= LogLevel::Critical) {
            Log(boost::wformat(L"CIOService::Stop(): IOservice(%1%) did not shutdown in %2%ms. Terminate program.") %
                    Instance % std::chrono::duration_cast<std::chrono::milliseconds>(wait).count(),
                LogLevel::Critical);
        }
        state.service->stop();
    }
    for (auto& worker : *state.workers) {
        if (worker && worker->thread.joinable())
            worker->thread.join();
        worker.reset();
    }
}

template <unsigned Instance>
void CIOServiceTemplate<Instance>::DestroyOnce()
{
    State& state = GetState();
    std::call_once(state.destroyed, [&state] {
        // Destroying the service under a running worker would pull it out from under the worker.
        StopOnce();
        state.current = nullptr;
        state.service.reset();
    });
}

template <unsigned Instance>
void CIOServiceTemplate<Instance>::SetStopWaitForTesting(std::chrono::microseconds wait)
{
    GetState().stopWait = wait.count();
}

} // namespace rdhelper
