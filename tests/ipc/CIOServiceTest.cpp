#include "ipc/CIOServiceTemplate.h"
#include "support/FreshProcess.h"
#include "support/LogCapture.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace rdhelper;

namespace {

// Each test uses an instance of its own, so each starts with fresh static state; each runs in a
// process of its own, so a second run in one process does too.
template <unsigned Instance>
using Service = CIOServiceTemplate<Instance>;

size_t CountLines(const std::vector<std::string>& lines, const std::string& part)
{
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Waits until a handler posted now has run on the worker.
template <unsigned Instance>
std::thread::id RunOnWorker()
{
    std::promise<std::thread::id> ran;
    boost::asio::post(*Service<Instance>::GetIOService(), [&ran] { ran.set_value(std::this_thread::get_id()); });
    return ran.get_future().get();
}

// Tells when the worker of the instance has ended: a thread-local object of the worker is destroyed
// as its thread exits.
struct EndMarker {
    std::shared_ptr<std::atomic<bool>> ended;
    ~EndMarker()
    {
        if (ended)
            *ended = true;
    }
};

template <unsigned Instance>
std::shared_ptr<std::atomic<bool>> WatchForWorkerEnd()
{
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::promise<void> armed;
    boost::asio::post(*Service<Instance>::GetIOService(), [&armed, ended] {
        thread_local EndMarker marker;
        marker.ended = ended;
        armed.set_value();
    });
    armed.get_future().wait();
    return ended;
}

// A stop made before the first use has nothing to stop; the service made later is still stopped
// by the next stop step, or by the destroy step before it frees the service.
template <unsigned Instance>
void StopBeforeFirstUse(bool endWithDestroy)
{
    SCOPED_TRACE(endWithDestroy ? "DestroyOnce" : "StopOnce");
    Service<Instance>::StopOnce();
    auto ended = WatchForWorkerEnd<Instance>();
    EXPECT_FALSE(*ended);
    endWithDestroy ? Service<Instance>::DestroyOnce() : Service<Instance>::StopOnce();
    EXPECT_TRUE(*ended) << "the worker is joined";
    Service<Instance>::DestroyOnce();
    EXPECT_EQ(Service<Instance>::GetIOService(), nullptr);
}

} // namespace

TEST(CIOService, ConcurrentFirstCallsShareOneServiceAndOneWorker)
{
    rdtest::RunInFreshProcess([] {
        rdtest::LogCapture capture;
        const uint32_t number = IOServiceWorkerCounter().load();
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        boost::asio::io_context* seen[2] = {};
        std::thread a([&] { start.wait(); seen[0] = Service<101>::GetIOService(); });
        std::thread b([&] { start.wait(); seen[1] = Service<101>::GetIOService(); });
        go.set_value();
        a.join();
        b.join();
        ASSERT_NE(seen[0], nullptr);
        EXPECT_EQ(seen[0], seen[1]);

        std::set<std::thread::id> threads;
        for (int i = 0; i < 5; ++i)
            threads.insert(RunOnWorker<101>());
        EXPECT_EQ(threads.size(), 1u);
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
        Service<101>::StopOnce();

        const auto lines = capture.Lines();
        EXPECT_EQ(CountLines(lines, "Thread: IOServiceWorker_"), 1u);
        EXPECT_EQ(CountLines(lines, "+  Thread: IOServiceWorker_" + std::to_string(number) + "_0"), 1u);
        EXPECT_EQ(IOServiceWorkerCounter().load(), number + 1);
    });
}

TEST(CIOService, StopWithNothingPendingDrainsTheQueueQuietly)
{
    rdtest::RunInFreshProcess([] {
        rdtest::LogCapture capture;
        bool ran = false;
        boost::asio::post(*Service<102>::GetIOService(), [&ran] { ran = true; });
        Service<102>::StopOnce();
        EXPECT_TRUE(ran);
        EXPECT_EQ(CountLines(capture.Lines(), "did not shutdown"), 0u);

        // Stopped, not destroyed: objects made on the service can still go.
        boost::asio::io_context* service = Service<102>::GetIOService();
        ASSERT_NE(service, nullptr);
        { boost::asio::steady_timer timer(*service); }

        // A handler queued after the stop is destroyed, not called, with the service.
        auto token = std::make_shared<int>(0);
        bool late = false;
        boost::asio::post(*service, [token, &late] { late = true; });
        EXPECT_EQ(token.use_count(), 2);
        Service<102>::DestroyOnce();
        EXPECT_FALSE(late);
        EXPECT_EQ(token.use_count(), 1);
        EXPECT_EQ(Service<102>::GetIOService(), nullptr);

        Service<102>::StopOnce();
        Service<102>::DestroyOnce();
        EXPECT_EQ(Service<102>::GetIOService(), nullptr) << "never created a second time";
    });
}

TEST(CIOService, StopWithPendingWaitForcesTheStopAfterTheBoundedWait)
{
    rdtest::RunInFreshProcess([] {
        rdtest::LogCapture capture;
        Service<103>::SetStopWaitForTesting(std::chrono::microseconds(0));
        std::optional<boost::asio::steady_timer> timer;
        timer.emplace(*Service<103>::GetIOService(), std::chrono::hours(1));
        bool called = false;
        timer->async_wait([&called](const boost::system::error_code&) { called = true; });
        RunOnWorker<103>();

        Service<103>::StopOnce();
        EXPECT_FALSE(called);
        timer = {};
        const auto lines = capture.Lines();
        EXPECT_EQ(CountLines(lines, "!!!CIOService::Stop(): IOservice(103) did not shutdown in 0ms. Terminate program."),
                  1u);

        Service<103>::DestroyOnce();
    });
}

TEST(CIOService, StopMessageOnlyWhenTheLevelAdmitsIt)
{
    rdtest::RunInFreshProcess([] {
        rdtest::LogCapture capture(401);
        Service<104>::SetStopWaitForTesting(std::chrono::microseconds(0));
        {
            boost::asio::steady_timer timer(*Service<104>::GetIOService(), std::chrono::hours(1));
            timer.async_wait([](const boost::system::error_code&) {});
            RunOnWorker<104>();
            Service<104>::StopOnce();
        }
        Service<104>::DestroyOnce();
        EXPECT_EQ(CountLines(capture.Lines(), "did not shutdown"), 0u);
    });
}

TEST(CIOService, StopBeforeFirstUseLeavesTheStopForLater)
{
    rdtest::RunInFreshProcess([] {
        rdtest::LogCapture capture;
        StopBeforeFirstUse<105>(false);
        StopBeforeFirstUse<106>(true);
        EXPECT_EQ(CountLines(capture.Lines(), "did not shutdown"), 0u);
    });
}

TEST(CIOService, DestroyBeforeFirstUseMeansNeverCreated)
{
    rdtest::RunInFreshProcess([] {
        const uint32_t number = IOServiceWorkerCounter().load();
        Service<107>::DestroyOnce();
        EXPECT_EQ(Service<107>::GetIOService(), nullptr);
        Service<107>::StopOnce();
        EXPECT_EQ(Service<107>::GetIOService(), nullptr);
        EXPECT_EQ(IOServiceWorkerCounter().load(), number) << "no worker started";
    });
}

TEST(CIOService, StopFromAHandlerLeavesTheJoinToTheNextCaller)
{
    rdtest::RunInFreshProcess([] {
        rdtest::LogCapture capture;
        auto ended = WatchForWorkerEnd<108>();
        bool drained = false;
        std::promise<void> stopped;
        boost::asio::post(*Service<108>::GetIOService(), [&] {
            Service<108>::StopOnce();
            boost::asio::post(*Service<108>::GetIOService(), [&drained] { drained = true; });
            stopped.set_value();
        });
        stopped.get_future().wait();

        Service<108>::StopOnce();
        EXPECT_TRUE(*ended);
        EXPECT_TRUE(drained) << "work queued after the stop still runs before the worker ends";
        EXPECT_EQ(CountLines(capture.Lines(), "did not shutdown"), 0u);
        Service<108>::DestroyOnce();
        EXPECT_EQ(Service<108>::GetIOService(), nullptr);
    });
}

TEST(CIOService, DestroyFromAHandlerEndsTheWorkerAndLeavesTheRestToTheNextCaller)
{
    rdtest::RunInFreshProcess([] {
        auto ended = WatchForWorkerEnd<109>();
        boost::asio::io_context* service = Service<109>::GetIOService();
        auto token = std::make_shared<int>(0);
        bool late = false;
        std::promise<boost::asio::io_context*> seen;
        boost::asio::post(*service, [&, service] {
            Service<109>::DestroyOnce();
            boost::asio::post(*service, [token, &late] { late = true; });
            seen.set_value(Service<109>::GetIOService());
        });
        EXPECT_EQ(seen.get_future().get(), nullptr);

        // Joins the worker and frees the service with the handler still queued.
        Service<109>::DestroyOnce();
        EXPECT_TRUE(*ended);
        EXPECT_FALSE(late);
        EXPECT_EQ(token.use_count(), 1);
        EXPECT_EQ(Service<109>::GetIOService(), nullptr);
    });
}

TEST(CIOService, HandlerThatThrowsIsLoggedAndTheWorkerGoesOn)
{
    rdtest::RunInFreshProcess([] {
        rdtest::LogCapture capture;
        const std::thread::id worker = RunOnWorker<110>();
        boost::asio::post(*Service<110>::GetIOService(), [] { throw std::runtime_error("handler failed"); });
        boost::asio::post(*Service<110>::GetIOService(), [] { throw 42; });
        EXPECT_EQ(RunOnWorker<110>(), worker);
        Service<110>::DestroyOnce();

        const auto lines = capture.Lines();
        EXPECT_EQ(CountLines(lines, "!! CIOService::RunWorker(): IOservice(110) exception in handler: handler failed"),
                  1u);
        EXPECT_EQ(CountLines(lines, "!! CIOService::RunWorker(): IOservice(110) unknown exception in handler"), 1u);
    });
}

TEST(CIOService, ConcurrentStopsAndDestroysReturnOnlyOnceTheWorkerHasEnded)
{
    rdtest::RunInFreshProcess([] {
        auto ended = WatchForWorkerEnd<111>();
        std::promise<void> entered, release;
        boost::asio::post(*Service<111>::GetIOService(), [&entered, done = release.get_future()] {
            entered.set_value();
            done.wait();
        });
        entered.get_future().wait();

        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        std::atomic<int> returnedEarly{0};
        std::vector<std::thread> callers;
        for (void (*step)() : {&Service<111>::StopOnce, &Service<111>::DestroyOnce, &Service<111>::StopOnce,
                               &Service<111>::DestroyOnce})
            callers.emplace_back([&, step] {
                start.wait();
                step();
                returnedEarly += !*ended;
            });
        callers.emplace_back([&] {
            start.wait();
            Service<111>::GetIOService();
        });
        go.set_value();
        release.set_value();
        for (auto& caller : callers)
            caller.join();
        EXPECT_EQ(returnedEarly, 0);
        EXPECT_EQ(Service<111>::GetIOService(), nullptr);
    });
}
