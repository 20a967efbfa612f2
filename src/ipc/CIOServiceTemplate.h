// The definitions of CIOServiceTemplate, kept apart from ipc/CIOService.h so that only the code
// that instantiates the template pays for boost.asio. CIOService.cpp instantiates CIOService;
// tests instantiate instances of their own, each with a fresh set of static state.
#pragma once

#include "ipc/CIOService.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "core/ThreadHelpers.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/format.hpp>

#include <atomic>
#include <condition_variable>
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
    // Stopping: the guard is released and the worker is still to be joined (always by a thread
    // other than the worker).
    enum class Phase { NotCreated, Running, Stopping, Stopped };
    struct Worker {
        std::thread thread;
        std::promise<void> ended;
        std::future<void> endedFuture = ended.get_future();
    };
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    // Guards the members below, but for the atomics and for the worker list while the one joining
    // thread has it to itself. Never held while waiting for the worker, logging or destroying the
    // service: handlers, and the destructors of what they own, call GetIOService.
    std::mutex lock;
    std::condition_variable settled;
    Phase phase = Phase::NotCreated;
    bool joining = false;
    bool destroying = false;
    // Set also when DestroyOnce ran on the worker: the service is then freed after the join.
    bool destroyed = false;

    // Declared in creation order, so that exit releases workers, guard, service in that order.
    std::unique_ptr<boost::asio::io_context> service;
    std::unique_ptr<WorkGuard> guard;
    std::unique_ptr<std::vector<std::unique_ptr<Worker>>> workers;
    std::atomic<boost::asio::io_context*> current{nullptr};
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
bool& CIOServiceTemplate<Instance>::OnWorker()
{
    thread_local bool onWorker = false;
    return onWorker;
}

template <unsigned Instance>
boost::asio::io_context* CIOServiceTemplate<Instance>::GetIOService()
{
    State& state = GetState();
    if (boost::asio::io_context* service = state.current.load())
        return service;
    std::lock_guard held(state.lock);
    // Only the first use creates; after a destroy step, even one before any use, there is none.
    if (state.phase == State::Phase::NotCreated && !state.destroying)
        CreateOnce();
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
    // Throws std::system_error when no thread can be started; the phase then stays NotCreated,
    // so the next call tries again.
    // The thread is handed its service and its end's promise: it reads nothing of the state, which
    // the process's end may take apart under it.
    worker->thread = std::thread(&CIOServiceTemplate::RunWorker, number, 0u, state.service.get(), &worker->ended);
    state.phase = State::Phase::Running;
    state.current = state.service.get();
}

template <unsigned Instance>
void CIOServiceTemplate<Instance>::RunWorker(uint32_t number, uint32_t index, boost::asio::io_context* running,
                                             std::promise<void>* ended)
{
    OnWorker() = true;
    boost::asio::io_context& service = *running;
    LogThreadPriority((boost::wformat(L"IOServiceWorker_%1%_%2%") % number % index).str());
    // One handler that throws must not take every connection and timer of the process with it:
    // the exception is logged and the loop goes on with the next handler.
    for (;;) {
        try {
            service.run();
            break;
        } catch (const std::exception& e) {
            RD_LOG(LogLevel::Error, boost::wformat(L"CIOService::RunWorker(): IOservice(%1%) exception in handler: %2%") %
                                        Instance % Utf8ToWString(e.what()));
        } catch (...) {
            RD_LOG(LogLevel::Error,
                   boost::wformat(L"CIOService::RunWorker(): IOservice(%1%) unknown exception in handler") % Instance);
        }
    }
    ended->set_value();
}

template <unsigned Instance>
void CIOServiceTemplate<Instance>::StopOnce()
{
    State& state = GetState();
    std::unique_lock held(state.lock);
    if (state.phase == State::Phase::Running) {
        state.phase = State::Phase::Stopping;
        state.guard.reset();
    }
    // Nothing created yet leaves the stop for later; the worker cannot wait for itself, so a
    // handler only lets it run out of work and leaves the join to the next caller, DestroyOnce or exit.
    if (state.phase != State::Phase::Stopping || OnWorker())
        return;
    if (state.joining) {
        state.settled.wait(held, [&state] { return state.phase == State::Phase::Stopped; });
        return;
    }
    state.joining = true;
    held.unlock();
    Stop();
    held.lock();
    state.workers.reset();
    state.joining = false;
    state.phase = State::Phase::Stopped;
    // Left by a DestroyOnce on the worker: freed here, where nothing runs on it any more.
    std::unique_ptr<boost::asio::io_context> freed;
    if (state.destroyed)
        freed = std::move(state.service);
    state.settled.notify_all();
    held.unlock();
    freed.reset();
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
    bool first;
    {
        std::lock_guard held(state.lock);
        first = !state.destroying;
        // From here on nothing is created, so the stop below leaves no worker behind.
        state.destroying = true;
    }
    // Destroying the service under a running worker would pull it out from under the worker.
    StopOnce();
    std::unique_lock held(state.lock);
    if (!first) {
        if (!OnWorker())
            state.settled.wait(held, [&state] { return state.destroyed; });
        return;
    }
    state.current = nullptr;
    if (state.phase == State::Phase::Stopping) {
        // Called from a handler, inside the worker's loop: end the loop after this handler. The
        // thread that posted this handler may still be inside the service, so the service is
        // freed only once the worker is joined.
        state.service->stop();
        state.destroyed = true;
        state.settled.notify_all();
        return;
    }
    std::unique_ptr<boost::asio::io_context> service = std::move(state.service);
    held.unlock();
    // Queued handlers are destroyed here; what they own may call GetIOService on its way out.
    service.reset();
    held.lock();
    state.destroyed = true;
    state.settled.notify_all();
}

template <unsigned Instance>
void CIOServiceTemplate<Instance>::SetStopWaitForTesting(std::chrono::microseconds wait)
{
    GetState().stopWait = wait.count();
}

} // namespace rdhelper
